/*
 * Parses INI-like text into a tree of named string values. "[section]" lines start top-level
 * nodes, "key = value" lines add children to the innermost open node, and a trailing "{" opens a
 * block that a "}" line closes. parse() reads the lines once and keeps the open nodes as index
 * paths into the root. Problems go into errors line by line while parsing carries on, and
 * VXVariant converts the stored text on demand.
 */
#include "jalt/vx_value_tree.h"

#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include "jalt/vx_log_text.h"

bool VXVariant::toBool(bool* ok) const
{
    // Trimmed and case-insensitive, so " Yes " is true; unknown text returns false and sets *ok to
    // false.
    const QString t = text.trimmed().toLower();
    const bool isTrue = t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("on")
                        || t == QLatin1String("1");
    const bool isFalse = t == QLatin1String("false") || t == QLatin1String("no") || t == QLatin1String("off")
                         || t == QLatin1String("0");
    if (ok)
        *ok = isTrue || isFalse;
    return isTrue;
}

int VXVariant::toInt(bool* ok) const
{
    // Base 10, so "010" is 10 and "0x10" fails.
    return text.trimmed().toInt(ok, 10);
}

double VXVariant::toDouble(bool* ok) const
{
    return text.trimmed().toDouble(ok);
}

VXValueTree VXValueTree::child(const QString& name) const
{
    // The first child of that name wins; a copy is returned, or an empty tree when no child
    // matches.
    for (const VXValueTree& node : nodes)
        if (node.nodeName == name)
            return node;
    return VXValueTree();
}

bool VXValueTree::contains(const QString& name) const
{
    for (const VXValueTree& node : nodes)
        if (node.nodeName == name)
            return true;
    return false;
}

VXVariant VXValueTree::childValue(const QString& name, const VXVariant& fallback) const
{
    for (const VXValueTree& node : nodes)
        if (node.nodeName == name)
            return node.value();
    return fallback;
}

VXValueTree& VXValueTree::append(const VXValueTree& node)
{
    nodes.append(node);
    // The reference points into the vector and is valid only until the next append on this node.
    return nodes.last();
}

namespace
{
QString unquote(const QString& value)
{
    // A value quoted at both ends loses both quotes; a single quote at one end stays.
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        return value.mid(1, value.size() - 2);
    return value;
}
} // namespace

namespace {
VXValueTree parse(const QString& text, QStringList* errors, bool keysNeedSection)
{
    auto report = [errors](int line, const QString& what) {
        if (errors)
            errors->append(QStringLiteral("line %1: %2").arg(line).arg(what));
    };

    VXValueTree root;
    // Path of open nodes as child indexes from the root: the section, then
    // every open "{" block.
    QVector<int> sectionPath;
    QVector<int> blockPath;
    // Nodes are found again from their indexes on every use, since an append may move the vectors
    // and leave stored references dangling.
    auto nodeAt = [&root](const QVector<int>& path) -> VXValueTree& {
        VXValueTree* node = &root;
        for (int index : path)
            node = &node->childAt(index);
        return *node;
    };

    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNo = i + 1;
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        if (line == QLatin1String("}")) {
            // A "}" closes only blocks inside the current section, never the section itself.
            if (blockPath.size() > sectionPath.size())
                blockPath.removeLast();
            else
                report(lineNo, QStringLiteral("\"}\" without an open block"));
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 3) {
                report(lineNo, QStringLiteral("section header without a name or closing \"]\""));
                continue;
            }
            if (blockPath.size() > sectionPath.size())
                report(lineNo, QStringLiteral("block not closed before the section"));
            // A section written twice is one section: its later keys are
            // added to those of the first.
            const QString name = line.mid(1, line.size() - 2).trimmed();
            // Example: a "[door]" seen again finds its existing index, while a new name gets index
            // sections.size(), which the append then makes valid.
            const QVector<VXValueTree> sections = root.children();
            int section = 0;
            while (section < sections.size() && sections.at(section).name() != name)
                ++section;
            if (section == sections.size())
                root.append(VXValueTree(name, QString()));
            sectionPath = {section};
            // Resetting blockPath drops any block left open in the previous section.
            blockPath = sectionPath;
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        // Only a block opener may go without a value; "point_id 7" is no key.
        if (equals < 0 && !line.endsWith(QLatin1Char('{'))) {
            report(lineNo, QStringLiteral("\"%1\" is not a key = value line").arg(loggableText(line)));
            continue;
        }
        // Without a section blockPath is empty, so in fromText such keys become children of the
        // root itself.
        if (keysNeedSection && sectionPath.isEmpty()) {
            report(lineNo, QStringLiteral("\"%1\" comes before the first [section]").arg(loggableText(line)));
            continue;
        }
        QString key = (equals < 0 ? line : line.left(equals)).trimmed();
        QString value = equals < 0 ? QString() : line.mid(equals + 1).trimmed();
        bool opensBlock = false;
        // Example: "door = 3 {" gives key door, value 3 and a block; "door {" gives key door with
        // an empty value.
        if (value.endsWith(QLatin1Char('{')) || (equals < 0 && key.endsWith(QLatin1Char('{')))) {
            opensBlock = true;
            if (equals < 0)
                key = key.left(key.size() - 1).trimmed();
            else
                value = value.left(value.size() - 1).trimmed();
        }
        if (key.isEmpty()) {
            report(lineNo, QStringLiteral("a value without a key"));
            continue;
        }
        VXValueTree& parent = nodeAt(blockPath);
        parent.append(VXValueTree(key, unquote(value)));
        if (opensBlock)
            blockPath.append(int(parent.children().size()) - 1);
    }
    if (blockPath.size() > sectionPath.size())
        report(lines.size(), QStringLiteral("block not closed at the end"));
    return root;
}
} // namespace

VXValueTree VXValueTreeConversions::fromText(const QString& text, QStringList* errors)
{
    return parse(text, errors, false);
}

VXValueTree VXValueTreeConversions::fromTextFile(const QString& path, QStringList* errors, QString* readError)
{
    auto unreadable = [readError](const QString& why) {
        if (readError)
            *readError = why;
        return VXValueTree();
    };
    const QFileInfo info(path);
    // A missing file gives an empty tree and leaves readError untouched.
    if (!info.exists())
        return VXValueTree();
    // open() takes a folder on Linux; only reading it fails.
    if (info.isDir())
        return unreadable(QStringLiteral("it is a folder"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return unreadable(file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return unreadable(file.errorString());
    // Editors on other systems start a UTF-8 file with a byte-order mark; it
    // is no part of the first line (Qt's decoder happens to drop it as well).
    if (bytes.startsWith("\xef\xbb\xbf"))
        bytes.remove(0, 3);
    QTextCodec::ConverterState state;
    const QString text =
        QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // Undecodable bytes become replacement characters and are only counted; the text is still
    // parsed.
    if (state.invalidChars > 0 && errors)
        errors->append(QStringLiteral("%1 bytes are not UTF-8 text").arg(state.invalidChars));
    // Input from a file requires a section for every key, unlike fromText.
    return parse(text, errors, true);
}
