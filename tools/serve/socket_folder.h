#pragma once

#include <QString>

// The folder the service's Unix socket lives in. Nobody else may be able to put a socket of
// theirs in its place, so the folder must be the user's own and closed to others; the service
// creates it when it is missing, and never changes a folder that exists (a socket given in a
// shared folder such as /tmp must not make that folder private).
namespace velorin::serve {

// Why folder cannot hold the socket ("/tmp is open to others (mode 1777): ..."); empty when it
// can. With create, a missing folder (and each missing one above it) is made, mode 0700;
// without, a missing folder is fine when it could be made.
QString socketFolderProblem(const QString &folder, bool create);

// Why what stands at path may not be removed to make way for the socket ("… is a regular file,
// not a socket"); empty when nothing is there or it is a socket (one a service left behind).
QString notASocketBecause(const QString &path);

// Makes the socket at path readable and writable by its owner alone (0600); why not, else empty.
QString restrictSocket(const QString &path);

} // namespace velorin::serve
