/*
 * Turns text into a string of decimal digits and back, and checks the exact layout. The form is
 * the total length, the separator 996, and then one group for each byte of key text plus text: a
 * count digit and that many value digits. The two conversion helpers also check how the engine
 * treats its output arguments, so the tests built on them cover that as well. A last test covers
 * the lookup of a setting in the environment.
 */
#include "kovsec/ObfuscationEngine.h"
#include "kovsec/kovSecSetting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The engine allocates the buffer with new[] and the caller frees it. The length it reports leaves
// out the terminating zero, which sits at out[length].
std::string obfuscate(const std::string& text) {
  ObfuscationEngine engine;
  char* out = nullptr;
  int length = -1;
  EXPECT_EQ(0, engine.Obfuscate(text.data(), static_cast<int>(text.size()), &out, &length));
  std::string result(out, static_cast<size_t>(length));
  EXPECT_EQ('\0', out[length]);
  delete[] out;
  return result;
}

// 0 with the clear text, or the engine's answer when it refuses.
int deobfuscate(const std::string& text, std::string& clear) {
  ObfuscationEngine engine;
  char* out = nullptr;
  // A start value the engine would not produce, so a refusal can be seen to leave both output
  // arguments alone.
  int length = -7;
  const int result = engine.DeObfuscate(text.data(), static_cast<int>(text.size()), &out, &length);
  if (result != 0) {
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(-7, length);
    return result;
  }
  // Here the length counts the terminating zero, unlike in the other direction: "secret" gives 7,
  // and the text is the first 6 bytes.
  EXPECT_EQ('\0', out[length - 1]);
  clear.assign(out, static_cast<size_t>(length - 1));
  delete[] out;
  return 0;
}

// Groups of the form after "996": count digit, then that many value digits.
std::vector<int> groups(const std::string& form) {
  std::vector<int> values;
  // Starts behind the first 996, which holds only while the total length in front does not itself
  // contain those digits.
  size_t at = form.find("996") + 3;
  while (at < form.size()) {
    const int digits = form[at] - '0';
    EXPECT_TRUE(digits >= 1 && digits <= 3);
    const int value = std::stoi(form.substr(at + 1, static_cast<size_t>(digits)));
    // Rules out leading zeros: a group 3007 would read as 7, one digit long instead of three.
    EXPECT_EQ(std::to_string(value).size(), static_cast<size_t>(digits));
    values.push_back(value);
    // Steps over the count digit and its value: group 3152 moves on by 4.
    at += 1 + static_cast<size_t>(digits);
  }
  return values;
}

}  // namespace

TEST(ObfuscationEngine, WritesTheDigitFormOfKeyTextAndText) {
  const std::string key = ObfuscationEngine::keyText().c_str();
  ASSERT_EQ(34u, key.size());
  const std::string empty = obfuscate("");
  // With no text the total is the 34 characters of key text alone.
  EXPECT_EQ(0u, empty.find("34996"));
  const std::string text = "pa\xE9ss\x01";
  const std::string form = obfuscate(text);
  // The text has 6 bytes, so the form starts with 40 and then 996.
  EXPECT_EQ(0u, form.find(std::to_string(key.size() + text.size()) + "996"));
  EXPECT_EQ(std::string::npos, form.find_first_not_of("0123456789"));
  const std::string whole = key + text;
  const std::vector<int> values = groups(form);
  ASSERT_EQ(whole.size(), values.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    // Each value is the byte plus its position minus 11, modulo 256; the added 256 keeps the sum
    // from going below zero. The first text byte 'p' is 112 at position 34, so 112 + 34 - 11 = 135
    // and its group is 3135.
    EXPECT_EQ((static_cast<unsigned char>(whole[i]) + i % 256 + 256 - 11) % 256, static_cast<size_t>(values[i]));
  }
}

TEST(ObfuscationEngine, ReadsBackWhatItWrote) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // The texts include zero bytes, so lengths are passed and not found by a terminator. The longest
  // has 1256 bytes, which takes the position past 255 and makes it wrap.
  const std::string texts[] = {"", "secret", "x", all, std::string(1000, 'q') + all};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    std::string clear;
    ASSERT_EQ(0, deobfuscate(obfuscate(text), clear));
    EXPECT_EQ(text, clear);
  }
}

TEST(ObfuscationEngine, RefusesWhatIsNotItsForm) {
  const std::string good = obfuscate("secret");
  // A form made with another key text: the same digits rule over other characters.
  std::string foreign = std::to_string(3) + "996";
  // Adds the groups 3100, 3101 and 3102. They parse, but three bytes cannot contain the
  // 34-character key text.
  for (int i = 0; i < 3; ++i) foreign += "3" + std::to_string(100 + i);
  struct Case {
    const char* name;
    std::string text;
  };
  // Each case breaks one rule of the form. In "total length holding 996", 962 letters plus 34 make
  // 996, so the form begins 996996: the first match is at the very start, with no length in front,
  // and the engine refuses its own output.
  const Case cases[] = {
      {"no 996", "12345"},
      {"length one short", good.substr(0, good.size() - 1)},
      {"length one long", good + "0"},
      {"count digit 4", std::string("1996") + "41000"},
      {"count digit 0", std::string("1996") + "0"},
      {"value above 255", std::string("1996") + "3999"},
      {"letter among the digits", good.substr(0, good.size() - 1) + "a"},
      {"nothing before 996", "996" + good.substr(good.find("996") + 3)},
      {"another key text", foreign},
      {"total length holding 996", obfuscate(std::string(996 - 34, 'a'))},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string clear;
    EXPECT_EQ(1, deobfuscate(c.text, clear));
  }
}

TEST(ObfuscationEngine, RefusesBadArguments) {
  ObfuscationEngine engine;
  char* out = nullptr;
  int length = 0;
  // A negative length and a null text with a length above 0 are refused with 1, and `out` is still
  // null after the three calls.
  EXPECT_EQ(1, engine.Obfuscate("x", -1, &out, &length));
  EXPECT_EQ(1, engine.Obfuscate(nullptr, 3, &out, &length));
  EXPECT_EQ(1, engine.DeObfuscate(nullptr, 3, &out, &length));
  EXPECT_EQ(nullptr, out);
}

TEST(kovSecSetting, TheEnvironmentOverridesTheBuiltInDefault) {
  // Removed first, so a value from the surrounding environment cannot decide the result.
  ASSERT_EQ(0, unsetenv("KOVSEC_TEST_SETTING"));
  EXPECT_STREQ("default", kovSecSetting::read("KOVSEC_TEST_SETTING", "default").c_str());
  // A variable that is set but empty counts as not set.
  ASSERT_EQ(0, setenv("KOVSEC_TEST_SETTING", "", 1));
  EXPECT_STREQ("default", kovSecSetting::read("KOVSEC_TEST_SETTING", "default").c_str());
  ASSERT_EQ(0, setenv("KOVSEC_TEST_SETTING", "deployment value", 1));
  EXPECT_STREQ("deployment value", kovSecSetting::read("KOVSEC_TEST_SETTING", "default").c_str());
  unsetenv("KOVSEC_TEST_SETTING");
}
