// Writes the seed messages of the bus data form fuzz target as byte images into the
// first folder given, one file each: values written by the bus writer, with the prefix
// list as a top-level "^prefixList^" field, and a few shapes other senders produce
// (items out of order, no prefix list, a tagged scalar at the top). Into the second
// folder go the envelope fuzz target's seeds: such trees packed as the bus sends them.
//
//   message_fuzz_qvform_seeds <data form folder> <envelope folder>

#include "KovUtil/MEncoding.h"
#include "KovUtil/MException.h"
#include "KovUtil/MLanguageAbstraction.h"
#include "KovUtil/MMessageBundle.h"
#include "app/MApp.h"
#include "data/MAssocList.h"
#include "data/MBinary.h"
#include "data/MBool.h"
#include "data/MChar.h"
#include "data/MDate.h"
#include "data/MDateTime.h"
#include "data/MFixed.h"
#include "data/MInstance.h"
#include "data/MInteger.h"
#include "data/MInterval.h"
#include "data/MReal.h"
#include "data/MSequence.h"
#include "data/MStringData.h"
#include "data/MTime.h"
#include "data/MUnion.h"
#include "kovqv.h"
#include "message/MDataQvSerializer.h"
#include "message/MMarshaller.h"
#include "message/MTrackingInfo.h"
#include "message/MTree.h"
#include "QvFormClasses.h"

#include <cstdio>
#include <string>

namespace {

bool save(const std::string& folder, const char* name, const MTree& tree) {
  const void* bytes = nullptr;
  uint32_t size = 0;
  if (kovqvMsg_GetAsBytes(tree.to_kovqvMsg(), &bytes, &size) != KOVQV_OK) return false;
  const std::string path = folder + "/" + name;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  bool done = out != nullptr && std::fwrite(bytes, 1, size, out) == size;
  if (out != nullptr) done = std::fclose(out) == 0 && done;
  if (!done) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return done;
}

// The value as the writer puts it into a tree, its prefix list moved into the message.
bool saveValue(const std::string& folder, const char* name, MClassRegistry& registry, const MData& value,
               bool withPrefixes) {
  MDataQvSerializer writer;
  writer.setClassRegistry(&registry);
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  writer.serialize(&value, tree);
  if (withPrefixes) {
    if (MTree* prefixes = MTree::downCast(tree.getProperty(qvform_fuzz::kPrefixList))) {
      tree.append(qvform_fuzz::kPrefixList, *prefixes);
    }
  }
  return save(folder, name, tree);
}

// The tree in its envelope, as `marshaller` packs it for `target`.
bool saveEnvelope(const std::string& folder, const char* name, const MMarshaller& marshaller, const MTree& tree,
                  MMessageFormat target) {
  MTree envelope(M_QV_MESSAGE_FORMAT);
  marshaller.pack(tree, envelope.to_kovqvMsg(), target);
  return save(folder, name, envelope);
}

MInstance line(MClassRegistry& registry, unsigned short qty) {
  MInstance record(&registry, "/app/stock/Line");
  record.set("qty", MInteger(qty));
  return record;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <data form folder> <envelope folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const std::string envelopes = argv[2];
  MMessageBundle::initialize();
  MLanguageAbstraction::initializeErrorMessages();
  bool ok = true;
  try {
    MClassRegistry registry(nullptr);
    qvform_fuzz::addClasses(registry);
    {
      MDataQvSerializer writer;
      registry.setDefaultDataQvSerializer(&writer);
    }

    MInstance every(&registry, "/app/all/Every");
    every.set("flag", MBool(1));
    every.set("i1", MInteger(static_cast<char>(-1)));
    every.set("i2", MInteger(static_cast<short>(-300)));
    every.set("i4", MInteger(70000));
    every.set("i8", MInteger(-5000000000LL));
    every.set("u1", MInteger(static_cast<unsigned char>(255)));
    every.set("u8", MInteger(18446744073709551615ULL));
    every.set("r4", MReal(1.5f));
    every.set("r8", MReal(-2.25));
    every.set("text", MStringData("caf\xE9", MEncoding::M_LATIN_1));
    every.set("code", MChar(&registry, "char.8", "ab", 2, MEncoding::M_LATIN_1));
    every.set("at", MDateTime(1100000000L, 123456));
    const unsigned char bytes[] = {0, 1, 2, 255};
    every.set("blob", MBinary(bytes, sizeof(bytes)));
    every.set("small", MBinary(&registry, "binary.4", bytes, 4));
    every.set("day", MDate(MBasicString("2004-05-06")));
    every.set("hour", MTime(MBasicString("10:20:30")));
    every.set("span", MInterval(MBasicString("P1DT2H")));
    every.set("amount", MFixed(&registry, "fixed.10.2", MBasicString("12.5")));
    MInstance chain = line(registry, 1);
    chain.set("next", line(registry, 2));
    every.set("line", chain);
    MSequence counts(&registry, "/app/stock/Counts");
    counts.append(MInteger(4000000000u));
    every.set("counts", counts);
    MSequence lines(&registry, "/app/stock/Lines");
    lines.append(line(registry, 3));
    lines.append(line(registry, 4));
    every.set("lines", lines);
    MUnion choice(&registry, "/app/stock/Choice");
    choice.set("line", line(registry, 5));
    every.set("choice", choice);
    MAssocList bag(&registry);
    bag.append("same", MInteger(1));
    bag.append("same", MStringData(MBasicString("two")));
    bag.setNullData("gone");
    every.set("bag", bag);
    every.setNullData("whatever");
    ok = saveValue(folder, "every.kvm", registry, every, true) && ok;
    ok = saveValue(folder, "every-bare.kvm", registry, every, false) && ok;
    ok = saveValue(folder, "lines.kvm", registry, lines, true) && ok;
    ok = saveValue(folder, "choice.kvm", registry, choice, true) && ok;
    ok = saveValue(folder, "bag.kvm", registry, bag, true) && ok;

    MApp::s_bIsUnicode = 1;
    MInstance wide(&registry, "/app/all/Every");
    wide.set("text", MStringData("\xCE\xA9 \xE2\x82\xAC", MEncoding::M_UTF8));
    wide.set("code", MChar(&registry, "char.8", "\xC3\xA9", 2, MEncoding::M_UTF8));
    ok = saveValue(folder, "unicode.kvm", registry, wide, true) && ok;
    MApp::s_bIsUnicode = 0;

    // Items out of order, one of them a nested record.
    MTree shuffled(M_YXQV_MESSAGE_FORMAT);
    shuffled.append("^class^", "Lines");
    MTree second(M_YXQV_MESSAGE_FORMAT);
    second.append("^class^", "Line");
    second.append("qty", static_cast<short>(2));
    MTree first(M_YXQV_MESSAGE_FORMAT);
    first.append("^class^", "Line");
    first.append("^future^", "passed over");
    shuffled.append("^2^", second);
    shuffled.append("^1^", first);
    ok = save(folder, "shuffled.kvm", shuffled) && ok;

    // A date at the top, which gives no value.
    MTree dated(M_YXQV_MESSAGE_FORMAT);
    dated.append("^class^", "date");
    dated.append("^value^", "2004-05-06");
    ok = save(folder, "tagged-scalar.kvm", dated) && ok;

    // Envelopes: the bus form with a GUID, properties and a tracking record; XML text
    // over the bus; a plain message; a scalar property.
    MMarshaller stamping(1);
    MTree written(M_YXQV_MESSAGE_FORMAT);
    every.serialize(written, nullptr);
    MTrackingInfo record("T-1");
    record.addApplicationInfo("first hop");
    written.setTrackingInfo(record);
    ok = saveEnvelope(envelopes, "bus-form.kvm", stamping, written, M_YXQV_MESSAGE_FORMAT) && ok;
    MTree xml(M_XMLQV_MESSAGE_FORMAT);
    xml.setTextBody("<order id=\"7\"/>", 0);
    ok = saveEnvelope(envelopes, "xml.kvm", stamping, xml, M_XMLQV_MESSAGE_FORMAT) && ok;
    ok = saveEnvelope(envelopes, "plain.kvm", stamping, shuffled, M_YXQV_MESSAGE_FORMAT) && ok;
    MTree flagged(M_QV_MESSAGE_FORMAT);
    flagged.append("x", 1);
    const int five = 5;
    MNode flag(MBasicString("flag"), M_INT, 4, &five);
    flagged.setProperty("flag", &flag);
    ok = saveEnvelope(envelopes, "property.kvm", stamping, flagged, M_QV_MESSAGE_FORMAT) && ok;
  } catch (const MException& e) {
    std::fprintf(stderr, "%s\n", e.getDescription(0).c_str());
    ok = false;
  }
  MMessageBundle::destroy();
  return ok ? 0 : 1;
}
