/*
 * Answers WebKit's requests for the application's private scheme out of memory. The registration
 * hands one `Served` to WebKit, and `serve` gets it back with every request: it checks the origin,
 * tries the pictures first and the embedded assets second. Each request is finished once, by
 * `respond` with bytes or by `fail_request` with an error.
 */
#include "shell/gtk/page_scheme.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace lumiplot::shell::gtk {

namespace {

void fail_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

struct Served {
    const AssetTable& assets;
    std::shared_ptr<const ConversionPictures> pictures;
};

// Hands WebKit the bytes, which stay with it until it lets them go.
template <typename Owner>
void respond(WebKitURISchemeRequest* request, Owner* owner, std::span<const std::uint8_t> bytes,
             std::string_view mime_type) {
    // The bytes live inside `owner`, so it is deleted only when the last reference to `content`
    // goes, which can be long after this function returns. The lambda names `Owner` so that the
    // right destructor runs.
    GBytes* content = g_bytes_new_with_free_func(
        bytes.data(), bytes.size(), [](gpointer o) { delete static_cast<Owner*>(o); }, owner);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(content);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(content)));
    webkit_uri_scheme_response_set_content_type(response, std::string(mime_type).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(content);
}

void serve_picture(WebKitURISchemeRequest* request, const ConversionPictures& pictures,
                   std::string_view path) {
    auto image = pictures.served(path);
    if (!image) {
        fail_request(request, G_IO_ERROR_NOT_FOUND,
                     "the picture " + std::string(path) + " is no longer kept");
        return;
    }
    // WebKit gets its own share of the picture, so the bytes stay valid even if the pictures drop
    // theirs during the transfer.
    auto* owner = new std::shared_ptr<const std::vector<std::uint8_t>>(std::move(image));
    respond(request, owner, **owner, "image/bmp");
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const Served& served = *static_cast<const Served*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") {
        path = "/index.html";
    }
    // The path alone does not tell the origin: another host under the same scheme can have the
    // same path.
    const bool ours = is_application_uri(uri);
    if (ours && served.pictures && path.starts_with(ConversionPictures::path_prefix)) {
        serve_picture(request, *served.pictures, path);
        return;
    }
    const EmbeddedAsset* asset = ours ? find_asset(served.assets, path) : nullptr;
    if (asset == nullptr) {
        fail_request(request, G_IO_ERROR_NOT_FOUND, std::string("nothing is served at ") + uri);
        return;
    }
    auto body = decompress_asset(*asset);
    if (!body) {
        fail_request(request, G_IO_ERROR_INVALID_DATA, body.error());
        return;
    }
    // The span is taken after the move to the heap, because moving a short string also moves its
    // characters.
    auto* text = new std::string(std::move(*body));
    respond(request, text, {reinterpret_cast<const std::uint8_t*>(text->data()), text->size()},
            asset->mime_type);
}

}  // namespace

bool is_application_uri(const char* uri) {
    GUri* parsed = uri == nullptr ? nullptr : g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) {
        return false;
    }
    const char* host = g_uri_get_host(parsed);
    const bool ours = g_ascii_strcasecmp(g_uri_get_scheme(parsed), application_scheme) == 0 &&
                      host != nullptr && g_ascii_strcasecmp(host, application_host) == 0 &&
                      g_uri_get_port(parsed) == -1 && g_uri_get_userinfo(parsed) == nullptr;
    g_uri_unref(parsed);
    return ours;
}

void serve_embedded_assets(WebKitWebContext* context, const AssetTable& assets,
                           std::shared_ptr<const ConversionPictures> pictures) {
    webkit_web_context_register_uri_scheme(
        context, application_scheme, serve, new Served{assets, std::move(pictures)},
        [](gpointer data) { delete static_cast<Served*>(data); });
}

}  // namespace lumiplot::shell::gtk
