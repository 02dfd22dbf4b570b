/*
 * Lets test files define tests and report failed checks as readable text. VTEST creates a static
 * Registrar that passes the test's name and function on before main runs. The check macros
 * evaluate their arguments, turn values into text through the describe overloads and hand the
 * result to recordFailure with file and line. A test's own types work in CHECK_EQ once they have
 * == and a describe function in their namespace.
 */
#pragma once

// A very small test harness for the Win32 tests, which run under Wine without Qt.
// VTEST(name) defines a test; CHECK and CHECK_EQ record a failure and go on; REQUIRE stops the
// test. ScopedLabel names the table row that a failure belongs to.

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace velvane::wintest {

using TestFunction = void (*)();

struct Registrar
{
    Registrar(const char* name, TestFunction function);
};

// Thrown by REQUIRE to leave the test. It carries nothing, because the failure has been recorded
// before the throw.
struct RequireFailed
{
};

void recordFailure(const char* file, int line, const std::string& text);
std::string narrow(const std::wstring& text);

// Sets the label printed with failures until it goes out of scope.
class ScopedLabel
{
public:
    explicit ScopedLabel(std::string label);
    ~ScopedLabel();
    ScopedLabel(const ScopedLabel&) = delete;
    ScopedLabel& operator=(const ScopedLabel&) = delete;

private:
    std::string _previous;
};

// Bytes outside printable ASCII are shown in hex, so the output is readable on any console: a
// newline becomes \xa and the UTF-8 form of é becomes \xc3\xa9.
inline std::string describe(const std::string& value)
{
    std::ostringstream out;
    out << '"';
    // Must be unsigned: as a signed char, 0xC3 would be negative and print as ffffffc3.
    for (const unsigned char c : value) {
        if (c < 0x20 || c >= 0x7F)
            out << "\\x" << std::hex << static_cast<int>(c) << std::dec;
        else
            out << c;
    }
    out << '"';
    return out.str();
}
// Without this overload a C string would convert to bool and print as "true". The pointer must not
// be null.
inline std::string describe(const char* value)
{
    return describe(std::string(value));
}
inline std::string describe(const std::wstring& value)
{
    return "L" + describe(narrow(value));
}
inline std::string describe(bool value)
{
    return value ? "true" : "false";
}
// Enumerations print as their number, since their names are not available at run time. A bool goes
// to the plain overload above, which is preferred over a template.
template <typename T>
std::string describe(const T& value) requires std::is_arithmetic_v<T> || std::is_enum_v<T>
{
    if constexpr (std::is_enum_v<T>)
        return std::to_string(static_cast<std::int64_t>(value));
    else
        return std::to_string(value);
}
template <typename T> std::string describe(const std::optional<T>& value)
{
    return value ? describe(*value) : std::string("(none)");
}
// Describes each element by its own type, so the numbers 1 and 2 give {1, 2} and an empty vector
// gives {}.
template <typename T> std::string describe(const std::vector<T>& values)
{
    std::string text = "{";
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + describe(values[i]);
    return text + "}";
}

} // namespace velvane::wintest

// Ends with the function's head, so the braces after VTEST(name) become its body. The name must be
// an identifier not yet used in the file.
#define VTEST(name)                                                                                          \
    static void name();                                                                                      \
    static const ::velvane::wintest::Registrar name##_registrar(#name, &name);                               \
    static void name()

// The do-while makes the macro a single statement, so it can stand before an else.
#define CHECK(condition)                                                                                     \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            ::velvane::wintest::recordFailure(__FILE__, __LINE__, "CHECK(" #condition ")");                  \
    } while (false)

// Both arguments are bound to references first, so each is evaluated once although it is used for
// the comparison and again for the message.
#define CHECK_EQ(actual, expected)                                                                           \
    do {                                                                                                     \
        const auto& velvaneActual_ = (actual);                                                               \
        const auto& velvaneExpected_ = (expected);                                                           \
        using ::velvane::wintest::describe; /* and the test's own, found by argument lookup */               \
        if (!(velvaneActual_ == velvaneExpected_))                                                           \
            ::velvane::wintest::recordFailure(__FILE__, __LINE__,                                            \
                                              #actual " == " #expected ": got " + describe(velvaneActual_) + \
                                                  ", expected " + describe(velvaneExpected_));               \
    } while (false)

// For conditions the rest of the test relies on, such as a pointer that is dereferenced next.
#define REQUIRE(condition)                                                                                   \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            ::velvane::wintest::recordFailure(__FILE__, __LINE__, "REQUIRE(" #condition ")");                \
            throw ::velvane::wintest::RequireFailed{};                                                       \
        }                                                                                                    \
    } while (false)
