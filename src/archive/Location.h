#pragma once

// An archive's location as messages show it and as libpq is given it.

#include <string>

namespace velutron::archive {

// Whether the location names a PostgreSQL server ("postgresql://…" or "postgres://…") rather than a
// SQLite file.
inline bool IsServerLocation(const std::string& location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

// The location with its password hidden: "postgresql://velutron:***@host/db", and "password=***" among
// a URL's parameters or in a "key=value" connection string. Every message and log line that names an
// archive shows this instead of the location itself.
std::string MaskedLocation(const std::string& location);

// `text` (a message of libpq, which may quote part of the location) with every password of `location`
// in it replaced by "***".
std::string WithoutPasswords(std::string text, const std::string& location);

// A PostgreSQL connection string (URL or "key=value") with connect_timeout=10 and tcp_user_timeout=10000
// added where it names none: a server that vanished, or that takes the connection and never answers,
// is then given up in seconds instead of the system's TCP time-out of about 15 minutes.
std::string WithTimeouts(const std::string& conninfo);

}  // namespace velutron::archive
