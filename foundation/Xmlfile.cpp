#include "foundation/Xmlfile.h"

#include <cstdio>
#include <vector>

#include "foundation/Atomicfile.h"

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
