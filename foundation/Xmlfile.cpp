#include "foundation/Xmlfile.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Atomicfile.h"

namespace {

// What TinyXML's parser takes for white space.
bool IsXmlSpace(const unsigned char c) { return std::isspace(c) != 0 || c == '\n' || c == '\r'; }

// The byte a character reference at p ("&#x9;", "&#32;") stands for, decoded as TinyXML decodes
// it without UTF-8; -1 when p holds none. szLen gets the reference's length.
int CharReference(const char *p, size_t &szLen) {
    if (p[0] != '&' || p[1] != '#') return -1;
    const bool bHex = p[2] == 'x';
    const size_t szDigits = bHex ? 3 : 2;
    unsigned uValue = 0;
    size_t i = szDigits;
    for (; p[i] != ';'; i++) {
        const char c = p[i];
        unsigned uDigit;
        if (c >= '0' && c <= '9') {
            uDigit = unsigned(c - '0');
        } else if (bHex && c >= 'a' && c <= 'f') {
            uDigit = unsigned(c - 'a' + 10);
        } else if (bHex && c >= 'A' && c <= 'F') {
            uDigit = unsigned(c - 'A' + 10);
        } else {
            return -1;
        }
        if (i - szDigits == 6) return -1;  // longer than any reference the hub writes
        uValue = uValue * (bHex ? 16 : 10) + uDigit;
    }
    if (i == szDigits) return -1;
    szLen = i + 1;
    return static_cast<unsigned char>(uValue);
}

const char *SkipPast(const char *p, const char *sEnd) {
    const char *q = strstr(p, sEnd);
    return q != nullptr ? q + strlen(sEnd) : p + strlen(p);
}

// TinyXML drops a text made only of white space, so <Name> </Name> (as its printer writes the
// name " ") would read as a Name without text, and a tab written as <Name>&#x09;</Name> too.
// Here such a text, when it is all an element holds, is put into a CDATA section, which TinyXML
// keeps whole. Blanks around child elements, and texts with a raw line break (the layout of a
// file edited by hand), stay as they are. False when the document holds no such text.
bool KeepBlankTexts(const char *sText, std::string &sOut) {
    const char *pCopied = sText;
    const char *p = sText;
    std::string sBlanks;
    while ((p = strchr(p, '<')) != nullptr) {
        if (strncmp(p, "<!--", 4) == 0) {
            p = SkipPast(p + 4, "-->");
            continue;
        }
        if (strncmp(p, "<![CDATA[", 9) == 0) {
            p = SkipPast(p + 9, "]]>");
            continue;
        }
        // As TinyXML tells them apart: a start tag begins with a letter (any byte from 127 up
        // counts as one) or '_'; an end tag, a declaration or anything else ends at its first '>'.
        const unsigned char c = static_cast<unsigned char>(p[1]);
        if (!(c >= 127 || std::isalpha(c) != 0 || c == '_')) {
            p = SkipPast(p + 1, ">");
            continue;
        }
        // A start tag: its end lies past the quoted attribute values.
        const char *q = p + 1;
        for (char cQuote = 0; *q != '\0' && (cQuote != 0 || *q != '>'); q++) {
            if (cQuote != 0) {
                if (*q == cQuote) cQuote = 0;
            } else if (*q == '"' || *q == '\'') {
                cQuote = *q;
            }
        }
        if (*q == '\0') break;
        p = q + 1;
        if (q[-1] == '/') continue;  // an empty element

        const char *pContent = p;
        sBlanks.clear();
        for (;;) {
            size_t szRef = 0;
            int iByte;
            if (*p == ' ' || *p == '\t') {
                sBlanks += *p++;
            } else if (*p == '&' && (iByte = CharReference(p, szRef)) >= 0 && IsXmlSpace(static_cast<unsigned char>(iByte))) {
                sBlanks += static_cast<char>(iByte);
                p += szRef;
            } else {
                break;
            }
        }
        if (sBlanks.empty() || p[0] != '<' || p[1] != '/') continue;
        sOut.append(pCopied, pContent);
        sOut += "<![CDATA[";
        sOut += sBlanks;
        sOut += "]]>";
        pCopied = p;
    }
    if (pCopied == sText) return false;
    sOut += pCopied;
    return true;
}

// Walks TinyXML's own tree and the one read with the blank texts kept side by side. True when
// they are the same node for node, except for elements left empty in the first that hold one
// text of blanks in the second; those are listed in blanks with their text.
bool SameButBlanks(TiXmlNode *pPlain, const TiXmlNode *pKept, std::vector<std::pair<TiXmlElement *, const char *>> &blanks) {
    if (pPlain->Type() != pKept->Type() || pPlain->ValueStr() != pKept->ValueStr()) return false;
    if (TiXmlElement *e = pPlain->ToElement()) {
        const TiXmlAttribute *a = e->FirstAttribute();
        const TiXmlAttribute *b = pKept->ToElement()->FirstAttribute();
        for (; a != nullptr && b != nullptr; a = a->Next(), b = b->Next()) {
            if (a->NameTStr() != b->NameTStr() || a->ValueStr() != b->ValueStr()) return false;
        }
        if (a != nullptr || b != nullptr) return false;
        const TiXmlNode *pOnly = pKept->FirstChild();
        if (pPlain->FirstChild() == nullptr && pOnly != nullptr) {
            const TiXmlText *t = pOnly->ToText();
            if (t == nullptr || !t->CDATA() || pOnly != pKept->LastChild() || t->ValueStr().empty()) return false;
            for (const char c : t->ValueStr()) {
                if (!IsXmlSpace(static_cast<unsigned char>(c))) return false;
            }
            blanks.emplace_back(e, t->Value());
            return true;
        }
    }
    TiXmlNode *a = pPlain->FirstChild();
    const TiXmlNode *b = pKept->FirstChild();
    for (; a != nullptr && b != nullptr; a = a->NextSibling(), b = b->NextSibling()) {
        if (!SameButBlanks(a, b, blanks)) return false;
    }
    return a == nullptr && b == nullptr;
}

}  // namespace

bool LoadXmlFile(TiXmlDocument& doc, const string& sPath) {
    doc.Clear();
    FILE* f = std::fopen(sPath.c_str(), "rb");
    if (f == nullptr) return false;
    std::vector<char> data;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    data.push_back(0);
    return ParseXmlText(doc, data.data());
}

bool ParseXmlText(TiXmlDocument& doc, const char* sText) {
    doc.Clear();
    // Texts are kept byte for byte: no trimming or folding of spaces ("My  hub" stays so).
    TiXmlBase::SetCondenseWhiteSpace(false);
    doc.Parse(sText, nullptr, TIXML_ENCODING_LEGACY);
    if (doc.Error()) {
        doc.Clear();
        return false;
    }
    // A text of blanks alone stays too: read again with those texts kept, and taken from there
    // when the rest of that tree is TinyXML's own (so a file of any layout reads as it always did).
    std::string sKept;
    if (KeepBlankTexts(sText, sKept)) {
        TiXmlDocument kept;
        kept.Parse(sKept.c_str(), nullptr, TIXML_ENCODING_LEGACY);
        std::vector<std::pair<TiXmlElement*, const char*>> blanks;
        if (!kept.Error() && SameButBlanks(&doc, &kept, blanks)) {
            for (const auto& blank : blanks) blank.first->LinkEndChild(new TiXmlText(blank.second));
        }
    }
    return doc.RootElement() != nullptr;
}

void NewXmlDocument(TiXmlDocument& doc) {
    doc.Clear();
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "windows-1252", "yes"));
}

bool SaveXmlFile(const TiXmlDocument& doc, const string& sPath, mode_t mode) {
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    printer.SetLineBreak("\n");
    doc.Accept(&printer);
    return SaveFileAtomically(sPath, printer.CStr(), printer.Size(), mode);
}

const char* XmlChildText(const TiXmlElement* parent, const char* sName) {
    if (parent == nullptr) return nullptr;
    const TiXmlElement* e = parent->FirstChildElement(sName);
    if (e == nullptr) return nullptr;
    return e->GetText();
}

void XmlAddChildText(TiXmlElement* parent, const char* sName, const char* sText) {
    TiXmlElement* e = new TiXmlElement(sName);
    e->LinkEndChild(new TiXmlText(sText ? sText : ""));
    parent->LinkEndChild(e);
}
