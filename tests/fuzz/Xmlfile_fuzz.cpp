// The hub's XML reader against TinyXML's own parse of the same bytes: both take or refuse the
// same documents, and give the same tree, node for node, but for an element TinyXML leaves
// empty where the document holds a text of blanks alone: the hub's reader gives it that text.
#include <tinyxml.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/Xmlfile.h"

namespace {

bool IsBlank(const std::string& s) {
    if (s.empty()) return false;
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (std::isspace(c) == 0 && c != '\n' && c != '\r') return false;
    }
    return true;
}

void Same(const TiXmlNode* plain, const TiXmlNode* ours) {
    if (plain->Type() != ours->Type() || plain->ValueStr() != ours->ValueStr()) abort();
    if (const TiXmlElement* e = plain->ToElement()) {
        const TiXmlAttribute* a = e->FirstAttribute();
        const TiXmlAttribute* b = ours->ToElement()->FirstAttribute();
        for (; a != nullptr && b != nullptr; a = a->Next(), b = b->Next()) {
            if (a->NameTStr() != b->NameTStr() || a->ValueStr() != b->ValueStr()) abort();
        }
        if (a != nullptr || b != nullptr) abort();
        if (plain->FirstChild() == nullptr && ours->FirstChild() != nullptr) {
            // The one difference allowed: the blanks TinyXML dropped.
            const TiXmlText* t = ours->FirstChild()->ToText();
            if (t == nullptr || ours->FirstChild() != ours->LastChild() || !IsBlank(t->ValueStr())) abort();
            return;
        }
    }
    const TiXmlNode* a = plain->FirstChild();
    const TiXmlNode* b = ours->FirstChild();
    for (; a != nullptr && b != nullptr; a = a->NextSibling(), b = b->NextSibling()) Same(a, b);
    if (a != nullptr || b != nullptr) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string sText(reinterpret_cast<const char*>(data), size);  // up to the first NUL
    TiXmlBase::SetCondenseWhiteSpace(false);
    TiXmlDocument plain;
    plain.Parse(sText.c_str(), nullptr, TIXML_ENCODING_LEGACY);
    const bool bPlain = !plain.Error() && plain.RootElement() != nullptr;
    TiXmlDocument ours;
    const bool bOurs = ParseXmlText(ours, sText.c_str());
    if (bPlain != bOurs) abort();
    if (bOurs) Same(&plain, &ours);
    return 0;
}
