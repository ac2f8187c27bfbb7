/*
 * Makes the client TLS context and readies each connection made from it, so that the peer's
 * certificate must match the host of the URL; prepare() has to run before the handshake.
 */
#include "Remote/RelayTls.h"

#include <openssl/x509v3.h>

namespace vantrel::RelayTls {

std::shared_ptr<boost::asio::ssl::context> clientContext() {
    namespace ssl = boost::asio::ssl;
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    ctx->set_default_verify_paths();
    ctx->set_verify_mode(ssl::verify_peer);
    return ctx;
}

bool prepare(SSL* ssl, const RelayUrl& url, std::string_view alpn) {
    // An address is checked against the certificate's IP entries, and SNI stays unset because it
    // carries only names.
    if (url.hostIsIpLiteral()) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str()) != 1)
            return false;
    } else {
        if (SSL_set_tlsext_host_name(ssl, url.host.c_str()) != 1 || SSL_set1_host(ssl, url.host.c_str()) != 1)
            return false;
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    }
    // SSL_set_alpn_protos returns 0 on success, the reverse of the calls above.
    if (!alpn.empty() && SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(alpn.data()),
                                             unsigned(alpn.size())) != 0)
        return false;
    return true;
}

} // namespace vantrel::RelayTls
