// The program's debug and warning messages on its console.
//
// They carry text from devices on the network (a record and its path, a resolved host name,
// a listener's error), and the console is often a terminal. Once installed, every message is
// formatted as Qt formats it (qFormatLogMessage, so QT_MESSAGE_PATTERN still applies), and the
// whole line goes to standard error with the controls a terminal acts on escaped
// (tavro::log::terminal_safe): a device cannot set the window title, colour the text or start
// a line of its own. Qt still ends the program after a fatal message.
#pragma once

// Installs the handler for the whole process; call it before anything logs.
void InstallConsoleMessageHandler();
