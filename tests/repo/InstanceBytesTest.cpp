// The bytes a local instance saves for a fixed history of commits, in both file forms,
// against files written by an earlier build: a change to how the caches or the servers
// keep their records must not change what lands on disk.
//
// ZEPHRIN_WRITE_INSTANCE_FIXTURES=<folder> writes the files there instead of comparing,
// for when the stored form is changed on purpose.
#include "RepoTestUtil.h"
#include "repo/FileRepoServer.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoNode.h"
#include "repo/MRepoMemoryClient.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Every commit of this server happens at the same second, so that the file's bytes
// depend on the history only.
class FixedClockServer : public FileRepoServer {
 public:
  FixedClockServer(const std::string& dir, unsigned char infoOnly)
      : FileRepoServer(dir.c_str(), "inst", infoOnly) {}
  long currentTime() const override { return 1700000000; }
};

MGlobalName gname(const std::string& path) { return MGlobalName(MBasicString(path.c_str())); }

// Enough objects over several directories that records are loaded and merged in bulk,
// with every kind of value, renames, deletions and changed values in later commits.
void writeHistory(const std::string& dir) {
  MRepoMemoryClient client(new FixedClockServer(dir, 0));
  client.setReadWrite("/admin", 3);
  client.createDirectory(gname("/cfg"));
  for (int d = 0; d < 4; ++d) client.createDirectory(gname("/cfg/d" + std::to_string(d)));
  for (int i = 0; i < 40; ++i) {
    KovRepoAssoc data;
    data.append(MBasicString("name"), MBasicString(("object " + std::to_string(i)).c_str()));
    data.append(MBasicString("port"), MBasicString(std::to_string(7000 + i).c_str()));
    if (i > 0) data.append(MBasicString("prev"), gname("/cfg/d" + std::to_string((i - 1) % 4) + "/o" + std::to_string(i - 1)));
    char bytes[3] = {static_cast<char>(i), 0, static_cast<char>(0xff)};
    data.append(MBasicString("raw"), bytes, 3);
    KovRepoAssoc inner;
    inner.append(MBasicString("host"), MBasicString("%%HOST%%"));
    inner.append(MBasicString("dir"), gname("/cfg/d" + std::to_string(i % 4)));
    data.append(MBasicString("nested"), inner);
    client.createObject(gname("/cfg/d" + std::to_string(i % 4) + "/o" + std::to_string(i)), &data);
  }
  client.setGlobalVar("HOST", "h1");
  client.setGlobalVar("PORT", "7500");
  client.commit();

  KovRepoObjectNode* changed = client.getObjectData(gname("/cfg/d1/o5"), 0, nullptr);
  changed->setDataValue(MBasicString("port"), KovRepoAssocValue(MBasicString("8005")));
  client.commit();

  client.getNode(gname("/cfg/d2/o6"), 0, 0, 0, 0)->deleteNode();
  client.getNode(gname("/cfg/d3/o7"), 0, 0, 0, 0)->renameNode(gname("/cfg/d0/moved"));
  client.createDirectory(gname("/other"));
  KovRepoAssoc late;
  late.append(MBasicString("back"), gname("/cfg/d0/moved"));
  client.createObject(gname("/other/late"), &late);
  client.removeGlobalVar("PORT");
  client.commit();
}

std::string fixturePath(const char* name) { return std::string(REPO_FIXTURES) + "/" + name; }

TEST(InstanceBytes, AFixedHistorySavesTheSameBytesAsBefore) {
  struct Case {
    int form;
    const char* fixture;
  };
  for (const Case& c : {Case{Server::BIN, "history-bin.dat"}, Case{Server::XML, "history-xml.dat"}}) {
    TempFolder folder("instancebytes");
    {
      FileRepoServer created(folder.path.c_str(), "inst", c.form);
      KovRepoInstanceInfo info;
      info.setProperty(KovRepoInstanceInfo::DESCRIPTION, "fixed history");
      created.initInstanceInfo(info);
      created.write();
    }
    writeHistory(folder.path);
    const std::string written = readFile(folder.path + "/inst.dat");
    ASSERT_FALSE(written.empty()) << c.fixture;
    if (const char* out = std::getenv("ZEPHRIN_WRITE_INSTANCE_FIXTURES")) {
      writeFile(std::string(out) + "/" + c.fixture, written);
      continue;
    }
    const std::string expected = readFile(fixturePath(c.fixture));
    ASSERT_FALSE(expected.empty()) << "missing fixture " << c.fixture;
    EXPECT_TRUE(written == expected) << c.fixture << ": " << written.size() << " bytes written, "
                                     << expected.size() << " expected";
    // And what was saved reads back and saves again to the same bytes.
    {
      FixedClockServer reread(folder.path, 0);
      reread.setInstanceOwner("admin");
      reread.write();
    }
    EXPECT_TRUE(readFile(folder.path + "/inst.dat") == expected) << c.fixture << " after a reread";
  }
}

}  // namespace
