/*
 * Checks that versionText returns named strings from the test program's version resource, and an
 * empty string for LegalTrademarks.
 */
#include "host/windows/win32_process.h"
#include "test_harness.h"

VTEST(versionTextReadsTheProgramsVersionBlock)
{
    // test_version.rc, in simplified Chinese.
    CHECK_EQ(velvane::win32::versionText(L"CompanyName"), std::wstring(L"Test Company"));
    CHECK_EQ(velvane::win32::versionText(L"ProductName"), std::wstring(L"Test Product"));
    CHECK_EQ(velvane::win32::versionText(L"LegalTrademarks"), std::wstring());
}
