// TLS of every connection to the relay service: TLS 1.2 or newer, the system's
// trusted certificates (OpenSSL's default paths, so SSL_CERT_FILE/SSL_CERT_DIR
// apply), the peer's certificate always verified, and the host name (or the IP
// address of a literal) checked against it; SNI carries the name.
#pragma once

#include "Remote/RelayUrl.h"

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <openssl/ssl.h>

namespace vantrel::RelayTls {

// A fresh client context with the rules above.
std::shared_ptr<boost::asio::ssl::context> clientContext();

// Sets SNI, the name or address to check, and the ALPN protocols (wire form, may
// be empty) on one connection. False when OpenSSL refuses any of it.
bool prepare(SSL* ssl, const RelayUrl& url, std::string_view alpn);

} // namespace vantrel::RelayTls
