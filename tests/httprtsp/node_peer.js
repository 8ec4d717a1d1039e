// An HTTP server on a free loopback port for the client tests: prints the port, then
// serves until its standard input closes or it is killed.
//   /chunked        body in three chunks (chunked transfer coding)
//   /trailers       chunked body followed by a trailer field
//   /delay?ms=N     answers after N ms
//   /echo           the request body, with Content-Length
//   /whoami         the client's port, to tell connections apart
'use strict';
const http = require('http');

const server = http.createServer({ requireHostHeader: false }, (req, res) => {
  const url = new URL(req.url, 'http://peer');
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    switch (url.pathname) {
      case '/chunked':
        res.writeHead(200, { 'Content-Type': 'text/plain' });
        res.write('first,');
        setTimeout(() => {
          res.write('second,');
          setTimeout(() => res.end('third'), 5);
        }, 5);
        break;
      case '/trailers':
        res.writeHead(200, { 'Content-Type': 'text/plain', Trailer: 'X-Checksum' });
        res.write('with trailer');
        res.addTrailers({ 'X-Checksum': 'abc123' });
        res.end();
        break;
      case '/delay':
        setTimeout(() => res.end('delayed ' + url.searchParams.get('ms')), Number(url.searchParams.get('ms')));
        break;
      case '/echo':
        res.setHeader('Content-Type', 'application/json');
        res.end(Buffer.concat(chunks));
        break;
      case '/whoami':
        res.end(String(req.socket.remotePort));
        break;
      default:
        res.statusCode = 404;
        res.end('no such path');
    }
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(server.address().port + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
