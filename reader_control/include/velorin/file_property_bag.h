#pragma once

#include <velorin/property_bag.h>

#include <QString>

namespace velorin {

// A property store kept in a file, for hosts that save their windows: a JSON object of typed
// values (see typed_json.h), e.g. {"DevicePort": {"Integer": 3}, "TermChar": {"String": "\r"}}.
// Every value keeps its type and every character. The file is private to the user (0600).
class VELORIN_EXPORT FilePropertyBag : public MemoryPropertyBag
{
public:
    // Replaces the bag's contents with the file's (short forms accepted, see typed_json.h).
    // Raises 75 naming the file and the OS reason when it cannot be read; 321 naming the file
    // and the offset or key when it is not such an object, and naming the file and the reason
    // when it is no regular file (a FIFO, a device) or larger than 1 MiB. On failure the bag is
    // unchanged.
    void load(const QString &path);

    // Writes the bag to path atomically: the old file stays whole until the new one is complete.
    // Raises 75 naming the file and the OS reason when it cannot be written, 13 for a value that
    // has no typed form.
    void save(const QString &path) const;
};

} // namespace velorin
