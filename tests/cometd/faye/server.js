// A Bayeux server for the control-session tests: faye on loopback, mounted at /cometd.
// Usage: node server.js <hold seconds>. Prints "listening <port>" once it accepts.
'use strict';
const http = require('http');
const faye = require('faye');

const hold = parseFloat(process.argv[2] || '0.3');
const bayeux = new faye.NodeAdapter({ mount: '/cometd', timeout: hold });
// The control session's requests carry no Host header.
const server = http.createServer({ requireHostHeader: false }, (request, response) => {
  response.writeHead(404);
  response.end();
});
bayeux.attach(server);
server.listen(0, '127.0.0.1', () => {
  process.stdout.write('listening ' + server.address().port + '\n');
});
process.on('SIGTERM', () => server.close(() => process.exit(0)));
process.stdin.on('end', () => process.exit(0));  // the test went away
process.stdin.resume();
