// The one reader of the settings files the updater, the eject tool and the server share.
#include "common/IniFile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The optional keeps two results apart: an empty string means the key is there with nothing in its
// value, nullopt means the section has no such key. The two never compare equal.
struct Case {
    const char* name;
    const char* text;
    const char* section;
    const char* key;
    std::optional<std::string> value;
};

TEST(IniFile, Values) {
    // A comment sign cuts the value only when a blank stands before it: abc;def#ghi stays whole,
    // while "abc   ; note" gives abc. The blank has to be judged before trimming: in "TokenText=
    // #abc" the space after the equals sign makes #abc a comment and the value empty, but trimming
    // first would keep #abc as the value. A header without its closing bracket still ends the
    // section before it, so the keys below it are found under neither name. The byte order mark is
    // dropped only at the very start of the text.
    const Case cases[] = {
        {"a comment after the section header", "[System] ; note\nWindowsVersion=4.0\n", "System",
         "WindowsVersion", "4.0"},
        {"a hash comment after the section header", "[System]\t# note\nWindowsVersion=4.0\n",
         "System", "WindowsVersion", "4.0"},
        {"text after the header is no part of the name", "[System]x\nWindowsVersion=4.0\n",
         "System", "WindowsVersion", "4.0"},
        {"a hash at the start of the value belongs to it", "[Server]\nTokenText=#abc\n", "Server",
         "TokenText", "#abc"},
        {"a semicolon at the start of the value belongs to it", "[Server]\nTokenText=;abc\n",
         "Server", "TokenText", ";abc"},
        {"inside a word it belongs to the value", "[Server]\nTokenText=abc;def#ghi\n", "Server",
         "TokenText", "abc;def#ghi"},
        {"after a space it begins a comment", "[Server]\nTokenText=abc   ; note\n", "Server",
         "TokenText", "abc"},
        {"after a tab it begins a comment", "[Server]\nTokenText=abc\t# note\n", "Server",
         "TokenText", "abc"},
        {"only a comment leaves an empty value", "[Server]\nTokenText=  ; note\n", "Server",
         "TokenText", ""},
        {"a blank after the equals sign is a blank before the comment",
         "[Server]\nTokenText= #abc\n", "Server", "TokenText", ""},
        {"quotes keep a comment sign", "[Server]\nTokenText=\"a ; b\"  ; note\n", "Server",
         "TokenText", "a ; b"},
        {"quotes around the value go", "[Server]\nTokenText= \"abc\" \n", "Server", "TokenText",
         "abc"},
        {"a lone quote stays", "[Server]\nTokenText=\"\n", "Server", "TokenText", "\""},
        {"byte order mark", "\xEF\xBB\xBF[System]\nWindowsVersion=4.0\n", "System",
         "WindowsVersion", "4.0"},
        {"CR LF line ends", "[System]\r\nWindowsVersion=4.0\r\n", "System", "WindowsVersion",
         "4.0"},
        {"no line end at the end", "[System]\nWindowsVersion=4.0", "System", "WindowsVersion",
         "4.0"},
        {"case of section and key", "[system]\nwindowsversion=4.0\n", "SYSTEM", "WindowsVersion",
         "4.0"},
        {"blanks around key, value and name", "[ System ]\n  WindowsVersion  =  4.0  \n", "System",
         "WindowsVersion", "4.0"},
        {"the last of a repeated key counts", "[System]\nWindowsVersion=4.0\nWindowsVersion=5.1\n",
         "System", "WindowsVersion", "5.1"},
        {"a repeated section adds to it", "[System]\nA=1\n[Other]\nB=2\n[System]\nC=3\n", "System",
         "A", "1"},
        {"an equals sign in the value", "[Server]\nBaseAddress=http://h/?a=b\n", "Server",
         "BaseAddress", "http://h/?a=b"},
        {"a commented line", "[System]\n; WindowsVersion=4.0\n", "System", "WindowsVersion",
         std::nullopt},
        {"a hash-commented line", "[System]\n# WindowsVersion=4.0\n", "System", "WindowsVersion",
         std::nullopt},
        {"another section", "[Other]\nWindowsVersion=4.0\n", "System", "WindowsVersion",
         std::nullopt},
        {"a header without its bracket opens no section",
         "[System]\nA=1\n[Broken\nWindowsVersion=4.0\n", "System", "WindowsVersion", std::nullopt},
        {"a header without its bracket is not the section before",
         "[System]\n[Broken\nWindowsVersion=4.0\n", "Broken", "WindowsVersion", std::nullopt},
        {"a line without an equals sign", "[System]\nWindowsVersion\n", "System", "WindowsVersion",
         std::nullopt},
        {"an empty key", "[System]\n=4.0\n", "System", "", std::nullopt},
        {"a byte order mark later is text", "[System]\n\xEF\xBB\xBFWindowsVersion=4.0\n", "System",
         "WindowsVersion", std::nullopt},
        {"empty file", "", "System", "WindowsVersion", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row parses its own text, so no entry carries over to the next. Section and key are
        // looked up in the row's spelling, which may differ in case from the text.
        EXPECT_EQ(common::IniFile::parse(c.text).value(c.section, c.key), c.value);
    }
}

TEST(IniFile, EntriesInTheOrderOfTheFile) {
    // The list keeps what a lookup by name would merge: Loose stands before the first header and
    // gets an empty section name, and the two Server sections stay separate entries, at places 1
    // and 3, with X between them.
    const common::IniFile file =
        common::IniFile::parse("Loose=0\n[Server]\nTokenText=a\n[System]\nX=1\n[Server]\n"
                               "TokenText=b\n");
    // Fatal on purpose: the lines below index up to 3 and must not run on a shorter list.
    ASSERT_EQ(file.entries().size(), 4u);
    EXPECT_EQ(file.entries()[0].section, "");
    EXPECT_EQ(file.entries()[1].value, "a");
    EXPECT_EQ(file.entries()[3].section, "Server");
    EXPECT_EQ(file.entries()[3].value, "b");
}

TEST(IniFile, ValueText) {
    // Each pair is the raw text after the equals sign and the value it yields. In "a" # c the
    // comment goes first and the quotes around the rest afterwards, leaving a. In a "b ;" c the
    // quoted semicolon has a blank before it and still begins no comment, and the quotes stay
    // because they don't enclose the whole value.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},      {"  abc  ", "abc"}, {"abc ;x", "abc"},  {"#abc", "#abc"},
        {" #abc", ""}, {"\"a\"", "a"},     {"\"a\" # c", "a"}, {"a \"b ;\" c", "a \"b ;\" c"},
        {"\"\"", ""},  {"a\t;b", "a"},
    };
    // The text is printed on failure, since these rows have no name to trace.
    for (const auto& [text, value] : cases)
        EXPECT_EQ(common::iniValue(text), value) << text;
}

} // namespace
