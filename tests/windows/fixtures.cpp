#include "fixtures.h"
#include "test_harness.h"

#include <fstream>
#include <stdexcept>

namespace velvane::wintest {

namespace fs = std::filesystem;

Sandbox::Sandbox()
{
    root = fs::temp_directory_path() / (L"velvane-wintest-" + std::to_wstring(GetCurrentProcessId()));
    // Clears what an earlier process with the same id may have left.
    fs::remove_all(root);
    fs::create_directories(folder());
    for (const fs::path& file : {picture(), orphan(), widePicture()}) {
        std::ofstream(file, std::ios::binary) << "not really a picture";
        if (!fs::is_regular_file(file))
            throw std::runtime_error("cannot create " + utf8(file));
    }
}

Sandbox::~Sandbox()
{
    std::error_code ignored;
    // The error code overload keeps a file still in use from throwing out of the destructor.
    fs::remove_all(root, ignored);
}

std::string utf8(const fs::path& path)
{
    return narrow(path.wstring());
}

ScopedEnvironment::ScopedEnvironment(const wchar_t* name, const std::wstring& value) : _name(name)
{
    SetEnvironmentVariableW(name, value.c_str());
}

ScopedEnvironment::~ScopedEnvironment()
{
    SetEnvironmentVariableW(_name, nullptr);
}

std::vector<std::string> readLines(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace velvane::wintest
