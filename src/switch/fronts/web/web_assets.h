// The station page's files, built into the program (see embed_assets.cmake):
// the page never fetches anything from elsewhere.
#pragma once
#include <cstddef>

namespace kvx::web {

struct Asset {
    const char* path;  // "/", "/app.js"
    const char* type;  // its Content-Type
    const char* body;
    size_t length;
};

// The asset served at `path`, or null.
const Asset* findAsset(const char* path);

}  // namespace kvx::web
