// A data form for the tests of structured values: the writer keeps a clone of the value
// in a process-wide stash and writes only its stash number into the tree; the reader
// hands back a clone of the stashed value. Both count their copies, and the reader can
// be told to refuse every tree.
#ifndef TESTS_DATA_STASHFORMSUPPORT_H
#define TESTS_DATA_STASHFORMSUPPORT_H

#include "data/MData.h"
#include "message/MDataDeserializer.h"
#include "message/MDataSerializer.h"
#include "message/MTree.h"

#include <memory>
#include <vector>

namespace stash_form {

const char* const kStashField = "stash";

// Values written so far; cleared by each fixture.
inline std::vector<std::unique_ptr<MData>>& stash() {
  static std::vector<std::unique_ptr<MData>> values;
  return values;
}

struct Counts {
  int clones = 0;
  int deletes = 0;
  int writes = 0;
  MClassRegistry* lastRegistry = nullptr;
};

class StashSerializer : public MDataSerializer {
 public:
  explicit StashSerializer(Counts* counts) : m_pCounts(counts) {}
  ~StashSerializer() override { ++m_pCounts->deletes; }
  MDataSerializer* clone() const override {
    ++m_pCounts->clones;
    return new StashSerializer(m_pCounts);
  }
  void serialize(const MData* data, MTree& tree) override {
    ++m_pCounts->writes;
    m_pCounts->lastRegistry = getClassRegistry();
    stash().emplace_back(data->clone(0));
    tree.append(kStashField, static_cast<int>(stash().size() - 1));
  }
  void writePrefixList(MTree*, MDataSerializerContext*) override {}
  void setSupportedTypeAndVersion(MTree&) override {}

 private:
  Counts* m_pCounts;
};

class StashDeserializer : public MDataDeserializer {
 public:
  StashDeserializer(Counts* counts, bool accepts) : m_pCounts(counts), m_bAccepts(accepts) {}
  ~StashDeserializer() override { ++m_pCounts->deletes; }
  MDataDeserializer* clone() const override {
    ++m_pCounts->clones;
    return new StashDeserializer(m_pCounts, m_bAccepts);
  }
  MData* deserialize(const MTree* tree) override {
    int index = -1;
    if (!tree->get(kStashField, index)) return nullptr;
    return stash()[static_cast<size_t>(index)]->clone(0);
  }
  bool isDeserializable(const MTree*) const override { return m_bAccepts; }
  void setClassRegistry(MClassRegistry* registry) override { m_pCounts->lastRegistry = registry; }

 private:
  Counts* m_pCounts;
  bool m_bAccepts;
};

}  // namespace stash_form

#endif
