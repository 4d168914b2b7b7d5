/*
 * Checks the parsed configuration tree against the sections and keys the station reads, raises
 * configured durations to a least usable value, and vets interface font values before they are put
 * into a style sheet. unusedEntries walks the tree once, looking up each section in a table built
 * on first use. usableDuration has its own table keyed as "section/key". fontProblem scans the
 * text one character at a time. The three functions share no state and can be called in any order.
 */
#include "core/configuration.h"

#include <algorithm>

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include "jalt/vx_log_text.h"
#include "jalt/vx_value_tree.h"
#include "storage/database_base.h"

namespace {
// One known section: the key names it accepts, and whether any key name is accepted. Only
// lock_reasons sets anyKeys.
struct Section
{
    QStringList keys;
    // Keys that may repeat: each copy is read (or the names do not matter).
    bool anyKeys = false;
};

// Built on the first call and shared by every later call. Section names are looked up exactly,
// with letter case counting.
const QHash<QString, Section>& knownSections()
{
    static const QHash<QString, Section> sections{
        {QStringLiteral("lock_reasons"), {{}, true}},
        {QStringLiteral("interface"),
         {{"font_small", "font_normal", "font_big", "title", "virtual_keyboard", "unsafe_admin",
           "open_indicator", "start_state"}}},
        {QStringLiteral("general"),
         {{"point_id", "min_return_device_charge_offscreen", "min_return_device_charge",
           "min_return_device_time", "max_cell_priority_time", "max_device_priority_time",
           "reset_cell_priority_on_error", "block_on_ambiguous", "block_on_open_timeout",
           "block_on_close_timeout", "return_device_search_only_owned", "support_offscreen"}}},
        {QStringLiteral("timeouts"),
         {{"goto_start", "open_cell_min_interval", "reopen_cell", "open_silence", "max_try_open_cell",
           "message_lifetime", "max_return_device", "log_split_time", "database_retry",
           "admin_login_delay"}}},
        {QStringLiteral("cells"),
         {{"log", "protocol", "address", "reconnect_delay", "disconnect_timeout", "tick_time", "screen"}}},
        {QStringLiteral("scanner"), {{"device", "card_reader"}}},
        {QStringLiteral("server"),
         {{"sync_interval", "keep_alive_interval", "log", "password", "login", "base_url", "log_url",
           "ignore_ssl_errors"}}},
        {QStringLiteral("audio"), {{"initial", "give", "return", "login_first", "error", "max_prompt_time"}}},
    };
    return sections;
}

// A name written as a number: a cell entry, even when the number is out of
// range (the cell table says so).
bool looksLikeCellNumber(const QString& name)
{
    // Only an optional sign followed by digits matches. "12", "-3" and "+7" match; "12a", " 5" and
    // an empty name do not.
    static const QRegularExpression number(QStringLiteral("^[-+]?[0-9]+$"));
    return number.match(name).hasMatch();
}
} // namespace

QStringList Configuration::unusedEntries(const VXValueTree& root)
{
    QStringList found;
    // Each unknown section gives one text, and its keys are not looked at.
    for (const VXValueTree& section : root.children()) {
        const QString name = loggableText(section.name());
        const auto known = knownSections().constFind(name);
        if (known == knownSections().constEnd()) {
            const QString lower = name.toLower();
            // Letter case decides the wording: "[Cells]" lowers to "cells", which is known, so its
            // text names the small-letter spelling. "[Foo]" gets the general text.
            if (lower != name && knownSections().contains(lower))
                found << QStringLiteral(
                             "[%1] is not a section (names are in small letters: [%2]): its keys are "
                             "ignored")
                             .arg(name, lower);
            else
                found << QStringLiteral("[%1] is not a section the station reads: its keys are ignored")
                             .arg(name);
            continue;
        }
        // Only this section's keys are tracked here, so one key name set in two sections is not
        // taken as a repeat.
        QSet<QString> seen;
        for (const VXValueTree& key : section.children()) {
            const QString keyName = loggableText(key.name());
            const QString entry =
                loggableText(QStringLiteral("[%1] %2 = %3").arg(name, keyName, key.value().toString()), 120);
            // In such a section every key counts, repeats included; only child entries under a key
            // are reported.
            if (known->anyKeys) {
                if (!key.children().isEmpty())
                    found << QStringLiteral("%1: its child entries are ignored").arg(entry);
                continue;
            }
            // Numbered cell entries are skipped before the known-key check, so "5 = ..." under
            // [cells] is not reported, and neither are its child entries.
            if (name == QLatin1String("cells") && looksLikeCellNumber(keyName))
                continue;
            // An unknown key never reaches seen, so each copy of it is reported again.
            if (!known->keys.contains(keyName)) {
                found << QStringLiteral("%1: %2 is not a key of [%3]: ignored").arg(entry, keyName, name);
                continue;
            }
            // The first copy of a known key stays in seen; each later copy is reported and left
            // out of seen.
            if (seen.contains(keyName)) {
                found << QStringLiteral("%1: %2 is set above already, the first counts: ignored")
                             .arg(entry, keyName);
                continue;
            }
            seen.insert(keyName);
            // Only the scanner's device takes child entries: more scanners.
            const bool takesChildren = name == QLatin1String("scanner") && keyName == QLatin1String("device");
            // Any other known key that has child entries is reported once per key.
            if (!takesChildren && !key.children().isEmpty())
                found << QStringLiteral("%1: its child entries are ignored").arg(entry);
        }
    }
    return found;
}

VXSystemTime Configuration::usableDuration(const QString& section, const QString& key, VXSystemTime value)
{
    struct Least
    {
        qint64 ms;
        // Zero turns the period off instead.
        bool zeroOff = false;
    };
    // Least values in milliseconds. For example, log_split_time = 30 s becomes 60 s, while
    // log_split_time = 0 stays 0 because zeroOff is set.
    static const QHash<QString, Least> least{
        {QStringLiteral("timeouts/open_cell_min_interval"), {10}},
        {QStringLiteral("timeouts/open_silence"), {10}},
        {QStringLiteral("timeouts/reopen_cell"), {10}},
        {QStringLiteral("timeouts/log_split_time"), {60 * 1000, true}},
        {QStringLiteral("timeouts/database_retry"), {DatabaseBase::minReopenIntervalMs}},
        {QStringLiteral("cells/reconnect_delay"), {20}},
        {QStringLiteral("cells/tick_time"), {10}},
        {QStringLiteral("server/sync_interval"), {10 * 1000}},
        {QStringLiteral("server/keep_alive_interval"), {1000, true}},
    };
    // The lookup key is built as "section/key", for example "timeouts/reopen_cell". A key missing
    // from the table comes back unchanged.
    const auto found = least.constFind(section + QLatin1Char('/') + key);
    // zeroOff spares only an exact zero: keep_alive_interval = 200 ms still becomes 1000 ms.
    if (found == least.constEnd() || (found->zeroOff && value.isZero()))
        return value;
    // For example, reopen_cell = 5 ms gives 10 ms, while 1 s is kept as written.
    return std::max(value, VXSystemTime::fromMSec(found->ms));
}

QString Configuration::fontProblem(const QString& value)
{
    // The value stands inside "*{font:...;}": anything may follow the font
    // (";" and more declarations, even rules of its own), so long as the
    // closing "}" still closes a rule and nothing opened in the value runs
    // on into the style sheets put after it.
    int depth = 0; // -1 once the value has closed the font's rule
    // The opening quote character while inside a quoted string; null outside one.
    QChar quote;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        const QChar next = i + 1 < value.size() ? value.at(i + 1) : QChar();
        // Inside a quote, a backslash skips the character after it, so \" does not end the string.
        // Braces and comment markers inside quotes are not counted.
        if (!quote.isNull()) {
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            const int end = value.indexOf(QLatin1String("*/"), i + 2);
            if (end < 0)
                return QStringLiteral("a comment is not closed");
            i = end + 1;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('{')) {
            ++depth;
        } else if (c == QLatin1Char('}') && --depth < -1) {
            return QStringLiteral("a brace is not balanced");
        }
    }
    if (!quote.isNull())
        return QStringLiteral("a quote is not closed");
    // The wrapper's final "}" must close the last open rule. "12px}" ends at -1 and is refused;
    // the QLabel example above ends at 0 and is accepted.
    if (depth != 0)
        return QStringLiteral("a brace is not balanced");
    return QString();
}
