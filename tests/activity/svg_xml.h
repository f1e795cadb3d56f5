// Card documents read back as XML for the card tests: every element in document order with
// its attributes and its whole text.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dustpail::card::testing {

struct Element {
  std::string name;
  std::map<std::string, std::string> attrs;
  std::string text;  // the element's text with its descendants'
  int depth = 0;

  std::string at(const std::string& key) const {
    auto it = attrs.find(key);
    return it == attrs.end() ? std::string() : it->second;
  }
};

inline void collect(xmlNode* node, int depth, std::vector<Element>& out) {
  for (xmlNode* n = node; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    Element e;
    e.name = reinterpret_cast<const char*>(n->name);
    e.depth = depth;
    for (xmlAttr* a = n->properties; a; a = a->next) {
      xmlChar* v = xmlNodeListGetString(n->doc, a->children, 1);
      e.attrs[reinterpret_cast<const char*>(a->name)] = v ? reinterpret_cast<const char*>(v) : "";
      xmlFree(v);
    }
    xmlChar* t = xmlNodeGetContent(n);
    e.text = t ? reinterpret_cast<const char*>(t) : "";
    xmlFree(t);
    out.push_back(std::move(e));
    collect(n->children, depth + 1, out);
  }
}

// The elements of a well-formed document; nothing when it doesn't parse.
inline std::optional<std::vector<Element>> parse_svg(const std::string& svg) {
  xmlDoc* doc = xmlReadMemory(svg.data(), static_cast<int>(svg.size()), "card.svg", "UTF-8",
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return std::nullopt;
  std::vector<Element> out;
  collect(xmlDocGetRootElement(doc), 0, out);
  xmlFreeDoc(doc);
  return out;
}

// The first element of the name whose whole text is `text`.
inline const Element* find(const std::vector<Element>& all, std::string_view name, std::string_view text) {
  for (const auto& e : all) {
    if (e.name == name && e.text == text) return &e;
  }
  return nullptr;
}

inline std::vector<const Element*> all_of(const std::vector<Element>& all, std::string_view name) {
  std::vector<const Element*> out;
  for (const auto& e : all) {
    if (e.name == name) out.push_back(&e);
  }
  return out;
}

}  // namespace dustpail::card::testing
