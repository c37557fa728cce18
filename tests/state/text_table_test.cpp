#include "wendrel_async/src/text_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

enum class Fruit
{
    apple,
    pear,
    plum,
    quince, // in no table below
};

// Out of the enumeration's order, with a text that is the start of another and one that is
// not ASCII.
constexpr auto kFruits = textTable<Fruit>({
    {Fruit::pear, u"pear"},
    {Fruit::apple, u"apple"},
    {Fruit::plum, u"pl\u00e9"},
});

} // namespace

TEST(TextTable, FromTextFindsOnlyWholeTextsInTheAskedCase)
{
    struct Case
    {
        QString text;
        Qt::CaseSensitivity cs;
        std::optional<Fruit> expected;
    };
    const Case cases[] = {
        {"pear", Qt::CaseSensitive, Fruit::pear},
        {"apple", Qt::CaseSensitive, Fruit::apple},
        {"Apple", Qt::CaseSensitive, std::nullopt},
        {"APPLE", Qt::CaseInsensitive, Fruit::apple},
        {"pl\u00c9", Qt::CaseInsensitive, Fruit::plum},
        {"pl\u00c9", Qt::CaseSensitive, std::nullopt},
        {"pea", Qt::CaseSensitive, std::nullopt},
        {"pears", Qt::CaseInsensitive, std::nullopt},
        {" pear", Qt::CaseSensitive, std::nullopt},
        {"", Qt::CaseInsensitive, std::nullopt},
        {"quince", Qt::CaseInsensitive, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(kFruits.fromText(QStringView(c.text), c.cs), c.expected);
        // The wire's strings are read as Latin-1, with the same answers.
        const QByteArray latin1 = c.text.toLatin1();
        EXPECT_EQ(kFruits.fromText(std::string_view(latin1.constData(), latin1.size()), c.cs),
                  c.expected);
    }
    // UTF-8 bytes are not Latin-1 text: "plé" as UTF-8 is another word.
    EXPECT_EQ(kFruits.fromText(std::string_view("pl\xc3\xa9")), std::nullopt);
    // A NUL inside the text ends nothing.
    EXPECT_EQ(kFruits.fromText(std::string_view("pear\0", 5)), std::nullopt);
}

TEST(TextTable, ToTextGivesTheFallbackForAValueTheTableLacks)
{
    EXPECT_EQ(kFruits.toText(Fruit::plum), QString::fromUtf8("pl\xc3\xa9"));
    EXPECT_EQ(kFruits.toText(Fruit::pear, u"none"), QStringLiteral("pear"));
    EXPECT_EQ(kFruits.toText(Fruit::quince, u"none"), QStringLiteral("none"));
    EXPECT_TRUE(kFruits.toText(Fruit::quince).isEmpty());
    EXPECT_TRUE(kFruits.toText(Fruit(-1)).isEmpty());
    // A text from the table changes like any other string; the table keeps its own.
    QString kept = kFruits.toText(Fruit::apple);
    kept += QStringLiteral("s");
    EXPECT_EQ(kept, QStringLiteral("apples"));
    EXPECT_EQ(kFruits.toText(Fruit::apple), QStringLiteral("apple"));
}
