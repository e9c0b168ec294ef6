#pragma once

#include "port_lookup.h"

#include <velorin/runtime_error.h>

#include <QString>

#include <functional>
#include <optional>

namespace velorin {
class Reader;
}

namespace velorin::cli {

// The first error the reader reports while members runs (its setters and invokables report
// through errorOccurred), as the library's number and text; none when it reported none.
std::optional<RuntimeError> firstError(Reader &reader, const std::function<void()> &members);

// Names the port on the reader (its map too, for a device path), applies the line settings (the
// reader's own, 9600,N,8,1, when empty) and opens it. Raises the reader's first error.
void openPort(Reader &reader, const PortChoice &port, const QString &lineSettings);

// Opens the reader's port again, after a lost link: the reason it stays closed, or none.
std::optional<RuntimeError> reopen(Reader &reader);

} // namespace velorin::cli
