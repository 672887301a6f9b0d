/*
 * Turns the page template, read from a resource, into the HTML document and serves it. The first
 * call of pageDocument has fill put the product's texts, escaped by escapeHtml, in place of the
 * placeholders; later calls share that one string.
 */
#include "webui/page.h"

#include "core/product.h"
#include "core/resource_ids.h"
#include "platform/resources.h"
#include "webui/page_secret.h"

#include <utility>

namespace kalmera::webui {

namespace {

// Enough for element text and double-quoted attributes; a single quote passes unchanged.
std::string escapeHtml(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string fill(std::string_view templateText) {
    const std::pair<std::string_view, std::string> values[] = {
        {"{{DISPLAY_NAME}}", escapeHtml(product::displayName)},
        {"{{WORD}}", escapeHtml(product::word)},
        {"{{TITLE}}", escapeHtml(product::titleWithVersion)},
        {"{{FULL_VERSION}}", escapeHtml(product::fullVersion)},
        {"{{CUSTOMER}}", escapeHtml(product::customerName)},
        {"{{CONTACT_EMAIL}}", escapeHtml(settings::contactEmail)},
        {"{{SECRET_HEADER}}", std::string(pageSecretHeader)},
    };
    std::string out(templateText);
    for (const auto& [placeholder, value] : values) {
        // The search resumes after the inserted value, so a value that contains its own
        // placeholder cannot make this loop endless.
        for (size_t at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, at + value.size()))
            out.replace(at, placeholder.size(), value);
    }
    return out;
}

} // namespace

const std::string& pageDocument() {
    // A local static is initialised once even when connection threads call at the same time; if
    // the resource cannot be read, the empty string stays for the life of the process.
    static const std::string document = [] {
        auto bytes = resourceBytes(KALMERA_PAGE);
        return bytes ? fill(std::string_view(bytes->data(), bytes->size())) : std::string();
    }();
    return document;
}

Response servePage(const Request&) {
    Response response;
    response.setHeader("Cache-Control", "no-store, no-cache, must-revalidate");
    response.setHeader("Pragma", "no-cache");
    response.setHeader("Content-Type", "text/html; charset=utf-8");
    response.body = pageDocument();
    return response;
}

} // namespace kalmera::webui
