#pragma once

// expat declares its bounds on entity expansion only to a program that says
// it has the DTD support that Debian builds it with.
#define XML_DTD
#include <expat.h>

#include <memory>
#include <type_traits>

// An expat parser, freed with its owner.
struct ExpatParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ExpatParser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ExpatParserFree>;
