#pragma once

// The program's system log: one line per event, to standard error. The format
// is always one of the program's own texts; device-provided or file-provided
// texts only ever go in as arguments.
void MacLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
