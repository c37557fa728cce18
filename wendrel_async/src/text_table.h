#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

// One value of an enumeration and the text that stands for it.
template <typename E> struct TextOf
{
    E value;
    std::u16string_view text;
};

// The texts of an enumeration's values, written once for both directions. A table may leave
// values out (toText gives the fallback) and need not be in the enumeration's order; the first
// row of a value or text wins.
template <typename E, std::size_t N> class TextTable
{
public:
    constexpr explicit TextTable(const std::array<TextOf<E>, N> &rows) : _rows(rows) {}

    static constexpr std::size_t size() { return N; }
    constexpr const std::array<TextOf<E>, N> &rows() const { return _rows; }

    // The text of `value`, or `otherwise` for a value the table does not hold. The text is
    // the table's own static storage, not a copy.
    QString toText(E value, QStringView otherwise = {}) const
    {
        for (const TextOf<E> &row : _rows) {
            if (row.value == value)
                return QString::fromRawData(reinterpret_cast<const QChar *>(row.text.data()),
                                            qsizetype(row.text.size()));
        }
        return otherwise.toString();
    }

    std::optional<E> fromText(QStringView text, Qt::CaseSensitivity cs = Qt::CaseSensitive) const
    {
        for (const TextOf<E> &row : _rows) {
            if (view(row).compare(text, cs) == 0)
                return row.value;
        }
        return std::nullopt;
    }

    // The same for Latin-1 text, as the wire's string fields hold (no conversion on the way).
    std::optional<E> fromText(std::string_view text,
                              Qt::CaseSensitivity cs = Qt::CaseSensitive) const
    {
        const QLatin1String latin1(text.data(), qsizetype(text.size()));
        for (const TextOf<E> &row : _rows) {
            if (view(row).compare(latin1, cs) == 0)
                return row.value;
        }
        return std::nullopt;
    }

private:
    static QStringView view(const TextOf<E> &row)
    {
        return QStringView(row.text.data(), qsizetype(row.text.size()));
    }

    std::array<TextOf<E>, N> _rows;
};

// Makes a table from a braced list: textTable<Section>({{Section::tenants, u"tenants"}, …}).
template <typename E, std::size_t N> constexpr TextTable<E, N> textTable(const TextOf<E> (&rows)[N])
{
    return TextTable<E, N>(std::to_array(rows));
}
