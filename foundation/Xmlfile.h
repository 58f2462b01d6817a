// The one wrapper over TinyXML for the hub's cfg files. Bytes pass through untranscoded
// (the files are windows-1252); every saved file starts with
// <?xml version="1.0" encoding="windows-1252" standalone="yes" ?> and is saved atomically.
#pragma once

#include <sys/types.h>

#include <tinyxml.h>

#include "foundation/Qvstring.h"

// Loads and parses the file; false when it is missing or malformed (the document is then empty).
// Texts come back byte for byte as the printer wrote them, a text of blanks alone included.
bool LoadXmlFile(TiXmlDocument& doc, const string& sPath);
// Parses a document held in memory (for example a downloaded one); false when malformed.
bool ParseXmlText(TiXmlDocument& doc, const char* sText);
// Starts an empty document with the hub's declaration.
void NewXmlDocument(TiXmlDocument& doc);
// Writes the document atomically; false (old file kept, failure logged) when it cannot.
bool SaveXmlFile(const TiXmlDocument& doc, const string& sPath, mode_t mode = 0644);

// Small readers used by every loader: the text of the first child element `sName` of `parent`
// (null when missing or empty; blanks are a text).
const char* XmlChildText(const TiXmlElement* parent, const char* sName);
// Appends <sName>sText</sName> to parent.
void XmlAddChildText(TiXmlElement* parent, const char* sName, const char* sText);
