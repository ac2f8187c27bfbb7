/*
 * Pins the generated test page to exact bytes. Object offsets, stream length and cross-reference
 * table depend on one another, so a changed byte in the page content shows up in several
 * expectations at once. Further tests feed the number formatter and the page builder edge cases,
 * then build the page again under a numeric locale with a decimal comma and compare.
 */
#include "Discovery/TestSheet.h"
#include "Support/TempDir.h"
#include "Support/TestProcess.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace vantrel {
namespace {

std::size_t offsetOf(const std::string& pdf, const std::string& what) {
    return pdf.find(what);
}

TEST(TestSheet, TheDocumentByteForByte) {
    const std::string pdf = toString(TestSheet::buildPdf());
    EXPECT_EQ(pdf.size(), 1935u);
    EXPECT_TRUE(pdf.starts_with("%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"));
    EXPECT_EQ(offsetOf(pdf, "1 0 obj"), 9u);
    EXPECT_EQ(offsetOf(pdf, "2 0 obj"), 58u);
    EXPECT_EQ(offsetOf(pdf, "3 0 obj"), 115u);
    EXPECT_EQ(offsetOf(pdf, "4 0 obj"), 209u);
    EXPECT_NE(pdf.find("/MediaBox [0 0 595.276 841.89] /Contents 4 0 R >>"), std::string::npos);
    EXPECT_NE(
        pdf.find("<< /Length 1511 >>\nstream\n0 G 0 g 0 J\n1.417 w 56.693 56.693 m 538.583 56.693 l S\n"),
        std::string::npos);
    EXPECT_NE(pdf.find("467.717 651.969 42.52 56.693 re f\n0 g\nendstream\nendobj\n"), std::string::npos);
    EXPECT_NE(pdf.find("\n0 g\n170.079 651.969"), std::string::npos);   // gray step 0
    // Steps lie 15 mm (42.5197 points) apart, so step 4 starts at 170.0787 + 4 x 42.5197 =
    // 340.157.
    EXPECT_NE(pdf.find("\n0.5 g\n340.157 651.969"), std::string::npos); // gray step 4
    EXPECT_TRUE(pdf.ends_with("xref\n0 5\n0000000000 65535 f \n0000000009 00000 n \n0000000058 00000 n \n"
                              "0000000115 00000 n \n0000000209 00000 n \ntrailer\n<< /Size 5 /Root 1 0 R >>\n"
                              "startxref\n1771\n%%EOF\n"));
    EXPECT_EQ(TestSheet::content().size(), 1511u);
}

TEST(TestSheet, NumbersAndEmptyPages) {
    EXPECT_EQ(TestSheet::n(439.3700787), "439.37");
    EXPECT_EQ(TestSheet::n(170.0787), "170.079");
    EXPECT_EQ(TestSheet::n(1.4173), "1.417");
    EXPECT_EQ(TestSheet::n(0.85039), "0.85");
    EXPECT_EQ(TestSheet::n(10), "10");
    EXPECT_EQ(TestSheet::n(0), "0");
    // Rounding to three decimals leaves a negative zero, which must lose its sign.
    EXPECT_EQ(TestSheet::n(-0.0001), "0");
    EXPECT_EQ(TestSheet::n(-2.5), "-2.5");

    const std::string empty = toString(TestSheet::build(100, 200, ""));
    EXPECT_NE(empty.find("/MediaBox [0 0 100 200]"), std::string::npos);
    // No line break is added before endstream; content brings its own.
    EXPECT_NE(empty.find("<< /Length 0 >>\nstream\nendstream\nendobj\n"), std::string::npos);
    // Lengths and offsets count bytes, not characters.
    const std::string wide = toString(TestSheet::build(1, 1, "% \xC3\xA9\n"));
    EXPECT_NE(wide.find("<< /Length 5 >>"), std::string::npos);
}

// The environment and the locale are changed here only, with no other thread running.
// NOLINTBEGIN(concurrency-mt-unsafe)
TEST(TestSheet, TheSameBytesInAnyLocale) {
    // A locale with a decimal comma, made for this test (the machine may have none).
    test::TempDir dir;
    const auto made =
        test::runProgram({"localedef", "-i", "de_DE", "-f", "UTF-8", (dir / "de_DE.UTF-8").string()});
    // Must come before setlocale, which searches this folder for the new locale.
    setenv("LOCPATH", dir.path().c_str(), 1);
    const std::string before = toString(TestSheet::buildPdf());
    if (made.status != 0 || !std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma: " << made.err;
    char comma[16];
    std::snprintf(comma, sizeof comma, "%.1f", 1.5);
    const std::string after = toString(TestSheet::buildPdf());
    // Restored before the checks, so they and later tests run with the decimal point again.
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    EXPECT_STREQ(comma, "1,5"); // the locale is in force
    EXPECT_EQ(after, before);
}
// NOLINTEND(concurrency-mt-unsafe)

} // namespace
} // namespace vantrel
