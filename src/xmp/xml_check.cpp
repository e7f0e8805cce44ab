// Whether a text is well-formed XML, as expat reads it: the last check before a sidecar replaces the old one.
#include <expat.h>

#include <algorithm>
#include <climits>

#include "xmp/xmp.h"
#include "platform/wording.h"

namespace vn {

Result<void> check_well_formed(std::string_view text) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) return failure(both_languages("analyseur XML indisponible", "XML parser unavailable"));
    // Fed in pieces that fit expat's int length; the last one says the text ends there.
    XML_Status status = XML_STATUS_OK;
    std::size_t pos = 0;
    do {
        std::size_t n = std::min<std::size_t>(text.size() - pos, INT_MAX / 2);
        bool last = pos + n == text.size();
        status = XML_Parse(parser, text.data() + pos, static_cast<int>(n), last ? XML_TRUE : XML_FALSE);
        pos += n;
    } while (status == XML_STATUS_OK && pos < text.size());
    Result<void> checked;
    if (status != XML_STATUS_OK) {
        const std::string line = std::to_string(XML_GetCurrentLineNumber(parser));
        std::string error = both_languages("ligne " + line + " : ", "line " + line + ": ");
        // Expat's own text, as it gives it.
        const XML_LChar* what = XML_ErrorString(XML_GetErrorCode(parser));
        error += what != nullptr ? std::string(what) : both_languages("XML mal formé", "malformed XML");
        checked = failure(std::move(error));
    }
    XML_ParserFree(parser);
    return checked;
}

}  // namespace vn
