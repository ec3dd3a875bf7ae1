/*
 * Serves the embedded page files. find maps a request path to a table entry by a linear scan. get
 * decompresses that entry and checks the result against its recorded size. mime_type_for picks the
 * served type from the extension. The brotli pair packs and unpacks bytes with libbrotli's
 * one-shot calls.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tavrel::shell {

namespace {

std::string_view strip_query(std::string_view path) {
    // For example, "/app.js?v=2#top" becomes "/app.js".
    auto end = path.find_first_of("?#");
    return end == std::string_view::npos ? path : path.substr(0, end);
}

}  // namespace

const AssetEntry* AssetTable::find(std::string_view path) const {
    path = strip_query(path);
    // This also covers a bare query such as "?x". The first entry with an equal path wins.
    if (path.empty() || path == "/") path = "/index.html";
    for (const auto& entry : entries_)
        if (entry.path == path) return &entry;
    return nullptr;
}

std::optional<Asset> AssetTable::get(std::string_view path) const {
    const AssetEntry* entry = find(path);
    if (!entry) return std::nullopt;
    auto body = brotli_decompress({entry->data, entry->size}, entry->served_size);
    // The table is built with the sizes it holds; a mismatch means a broken build, and serving
    // garbage would be worse than nothing.
    if (!body) return std::nullopt;
    return Asset{std::string(entry->mime), std::move(body.value())};
}

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
        {".html", "text/html"},         {".htm", "text/html"},
        {".js", "text/javascript"},     {".mjs", "text/javascript"},
        {".css", "text/css"},           {".json", "application/json"},
        {".map", "application/json"},   {".svg", "image/svg+xml"},
        {".png", "image/png"},          {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},        {".gif", "image/gif"},
        {".webp", "image/webp"},        {".ico", "image/x-icon"},
        {".woff", "font/woff"},         {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},           {".otf", "font/otf"},
        {".txt", "text/plain"},         {".wasm", "application/wasm"},
        {".mp3", "audio/mpeg"},         {".wav", "audio/wav"},
    }};
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    // The dot must come after the last slash. "/v1.2/readme" therefore has no extension and gets
    // application/octet-stream. Only the last suffix counts, so "a.tar.gz" looks up ".gz".
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string ext(path.substr(dot));
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
        for (const auto& [suffix, type] : types)
            if (suffix == ext) return type;
    }
    return "application/octet-stream";
}

Result<Bytes> brotli_compress(std::span<const std::uint8_t> data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    // The bound is 0 when libbrotli cannot compute one for this input length, so a fallback buffer
    // size is used.
    if (size == 0) size = data.size() + 1024;
    Bytes out(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               data.data(), &size, out.data()))
        return error("brotli compression failed");
    // On success the encoder has set size to the number of bytes it wrote.
    out.resize(size);
    return out;
}

Result<Bytes> brotli_decompress(std::span<const std::uint8_t> data, std::size_t expected_size) {
    // With expected 10 the buffer holds 11. A stream decoding to 11 bytes succeeds but fails the
    // size check. A stream decoding to 12 runs out of room, so the decoder does not report
    // success.
    Bytes out(expected_size + 1);  // one spare byte shows a stream that decodes to more
    std::size_t size = out.size();
    auto result = BrotliDecoderDecompress(data.size(), data.data(), &size, out.data());
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return error("brotli stream is damaged or too long");
    if (size != expected_size) return error("brotli stream has the wrong size");
    out.resize(size);
    return out;
}

}  // namespace tavrel::shell
