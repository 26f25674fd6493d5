// The host's properties file reader.
#include <gtest/gtest.h>

#include <string>

#include "SimpleProperties.h"

TEST(SimpleProperties, ReadsPairsCommentsAndBlanks) {
  // The blanks around key and value are cut, the inner ones and the quotes stay. The last line
  // counts although no line break follows it.
  const std::string text =
      "# comment\n"
      "  ! another\n"
      "\n"
      " key = value with  inner blanks \r\n"
      "application.args=one \"two three\"\n"
      "empty=\n"
      "key=replaced\n"
      "last=no newline";
  SimpleProperties properties;
  WString error;
  ASSERT_TRUE(properties.parse(text.data(), text.size(), error)) << error.c_str();
  WString value;
  ASSERT_TRUE(properties.get("key", value));
  EXPECT_EQ(std::string(value.c_str()), "replaced");
  ASSERT_TRUE(properties.get("application.args", value));
  EXPECT_EQ(std::string(value.c_str()), "one \"two three\"");
  // An empty value is still a value: get succeeds here, while for a missing key it returns false.
  ASSERT_TRUE(properties.get("empty", value));
  EXPECT_TRUE(value.empty());
  EXPECT_FALSE(properties.get("missing", value));

  SimpleProperties::Enumerator entries(properties);
  std::string order;
  WString key;
  while (entries.next(key, value)) {
    order += std::string(key.c_str()) + ";";
  }
  // A key that is set again keeps its first place, so key still leads the list with its new value.
  EXPECT_EQ(order, "key;application.args;empty;last;");
}

TEST(SimpleProperties, RefusesMalformedLinesAndKeepsWhatItHad) {
  for (const char* text : {"a=1\nno equals\n", "a=1\n = value\n"}) {
    SimpleProperties properties;
    properties.set("kept", "yes");
    WString error;
    EXPECT_FALSE(properties.parse(text, std::string(text).size(), error)) << text;
    EXPECT_EQ(std::string(error.c_str()).rfind("line 2: ", 0), 0u) << error.c_str();
    EXPECT_EQ(properties.size(), 1u);
  }
}
