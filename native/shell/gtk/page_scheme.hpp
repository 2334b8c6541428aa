#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/assets.hpp"
#include "shell/conversion_pictures.hpp"

namespace lumiplot::shell::gtk {

// The application's own origin, under a private scheme; the page is its root.
inline constexpr const char* application_scheme = "lumiplot";
inline constexpr const char* application_host = "localhost";
inline constexpr const char* application_page_uri = "lumiplot://localhost/";

// Whether the URI is on the application's own origin.
bool is_application_uri(const char* uri);

// Serves the embedded assets under the private scheme, decompressing them on every request,
// and the window's pictures under their own path. The table must outlive the web context.
void serve_embedded_assets(WebKitWebContext* context, const AssetTable& assets,
                           std::shared_ptr<const ConversionPictures> pictures);

}  // namespace lumiplot::shell::gtk
