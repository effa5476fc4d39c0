// The one settings reader of the updater, the eject tool and the server: whatever the file
// holds, no value spans a line, the value asked for is the file's last for its key, and a byte
// order mark changes nothing.
#include "FuzzCheck.h"

#include "common/IniFile.h"
#include "common/Text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const common::IniFile file = common::IniFile::parse(text);
    for (const common::IniFile::Entry& entry : file.entries()) {
        FUZZ_CHECK(!entry.key.empty());
        for (const std::string* part : {&entry.section, &entry.key, &entry.value})
            FUZZ_CHECK(part->find('\n') == std::string::npos);
        FUZZ_CHECK(common::trim(entry.key) == entry.key);
    }
    if (!file.entries().empty()) {
        const common::IniFile::Entry& last = file.entries().back();
        FUZZ_CHECK(file.value(last.section, last.key) == last.value);
        FUZZ_CHECK(file.value(common::toLowerAscii(last.section), common::toLowerAscii(last.key)) ==
                   last.value);
    }
    if (text.substr(0, 3) != "\xEF\xBB\xBF") {
        const common::IniFile marked = common::IniFile::parse("\xEF\xBB\xBF" + std::string(text));
        FUZZ_CHECK(marked.entries().size() == file.entries().size());
        for (std::size_t i = 0; i < file.entries().size(); ++i)
            FUZZ_CHECK(marked.entries()[i].value == file.entries()[i].value);
    }
    return 0;
}
