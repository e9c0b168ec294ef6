#pragma once

#include "port_lookup.h"

#include <velorin/runtime_error.h>

#include <QString>

#include <optional>

namespace velorin {
class Reader;
}

namespace velorin::cli {

// The outcome of the reader's last call, as the library's number and text.
RuntimeError errorOf(const Reader &reader);

// Names the port on the reader (its map too, for a device path), applies the line settings (the
// reader's own, 9600,N,8,1, when empty) and opens it. Raises the first step's error.
void openPort(Reader &reader, const PortChoice &port, const QString &lineSettings);

// Opens the reader's port again, after a lost link: the reason it stays closed, or none.
std::optional<RuntimeError> reopen(Reader &reader);

} // namespace velorin::cli
