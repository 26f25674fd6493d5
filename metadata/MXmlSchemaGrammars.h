// The schemas of one XSD registry compiled once into a Xerces-C grammar pool, which every
// XML reader validating against them shares: no reader parses or traverses a schema for
// a document. The pool is locked once compiled, so parsers on any thread may use it at
// once; a registry whose texts move on (getSchemaVersion) needs a new one.
//
// Library sources only: the pool is a Xerces-C type, which the kit's public headers
// never show.
#ifndef METADATA_MXMLSCHEMAGRAMMARS_H
#define METADATA_MXMLSCHEMAGRAMMARS_H

#include <xercesc/framework/XMLGrammarPool.hpp>

#include <memory>
#include <vector>

class MXsdRegistry;

class MXmlSchemaGrammars {
 public:
  // Compiles every schema the registry lists in its schema locations, imports answered
  // by the registry alone. A schema that does not compile is left out: a document that
  // needs it has its parser load it, and meet its errors, as without the pool.
  explicit MXmlSchemaGrammars(MXsdRegistry& registry);
  ~MXmlSchemaGrammars();

  // Locked: parsers made with it read from it and never add to it.
  xercesc::XMLGrammarPool* getPool() const { return m_pPool.get(); }
  // The registry's schema version the grammars were compiled at.
  unsigned long getVersion() const { return m_uiVersion; }
  // The registry's schema locations of the namespaces the pool lacks (a schema that did
  // not compile) in the parser's form, for the parser property that names a schema per
  // namespace; empty when the pool holds them all.
  const XMLCh* getSchemaLocations() const { return m_locations.data(); }
  bool hasSchemaLocations() const { return m_locations.size() > 1; }

 private:
  MXmlSchemaGrammars(const MXmlSchemaGrammars&) = delete;
  MXmlSchemaGrammars& operator=(const MXmlSchemaGrammars&) = delete;

  std::unique_ptr<xercesc::XMLGrammarPool> m_pPool;
  std::vector<XMLCh> m_locations;  // NUL-terminated
  unsigned long m_uiVersion;
};

#endif
