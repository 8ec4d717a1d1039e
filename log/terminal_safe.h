// Text bound for a console, which is often a terminal: text that came from a device on the
// network must not drive it. The program's console lines and the pane's copy of its log on
// standard error both go through this.
#pragma once

#include <string>

namespace tavro::log {

// The text with the controls a terminal acts on written as \xNN, a byte at a time (two
// lower-case hexadecimal digits): every byte below 0x20 but the tab, 0x7f, the C1 controls
// U+0080 to U+009F in UTF-8 (U+009B becomes \xc2\x9b), and any byte from 0x80 to 0x9f that is
// not part of a valid UTF-8 sequence. Other bytes, valid UTF-8 text among them, are kept. A
// line break is a control too, so text from a device cannot start a line of its own.
std::string terminal_safe(const std::string& text);

// The same for text whose line breaks are the program's own (JSON laid out by the styled
// writer, which escapes every control inside its strings): each line escaped, the line feeds
// between them kept.
std::string terminal_safe_lines(const std::string& text);

}  // namespace tavro::log
