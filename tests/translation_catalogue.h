#pragma once

// The framework's Chinese catalogue as committed (translations/
// framework_chinese.ts), read as the XML it is. Tests compare what the tools
// print in a Chinese locale with it; a test program gets the catalogue
// embedded through zr_embed_catalogue() (tests/CMakeLists.txt).

#include <QFile>
#include <QList>
#include <QString>
#include <QXmlStreamReader>

namespace translation_catalogue {

struct Message
{
    QString context;
    QString source;
    QString translation;
    bool unfinished = false;
    bool vanished = false; // in the catalogue, no longer in the sources
};

inline QList<Message> read(const QString &path)
{
    QList<Message> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    QXmlStreamReader xml(&file);
    QString context;
    Message current;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            if (xml.isEndElement() && xml.name() == QLatin1String("message"))
                messages.append(current);
            continue;
        }
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            current = Message();
            current.context = context;
        } else if (xml.name() == QLatin1String("source")) {
            current.source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            const QStringRef type = xml.attributes().value(QLatin1String("type"));
            current.unfinished = type == QLatin1String("unfinished");
            current.vanished = type == QLatin1String("vanished") || type == QLatin1String("obsolete");
            current.translation = xml.readElementText();
        }
    }
    return messages;
}

// The Chinese text of source in context, from the embedded catalogue; a
// marker that no tool prints when the catalogue has no such entry.
inline QString chinese(const char *context, const QString &source)
{
    static const QList<Message> messages = read(QStringLiteral(":/catalogue/framework_chinese.ts"));
    for (const Message &message : messages) {
        if (message.context == QLatin1String(context) && message.source == source && !message.unfinished
            && !message.vanished)
            return message.translation;
    }
    return QStringLiteral("<no translation of \"%1\" in the catalogue>").arg(source);
}

} // namespace translation_catalogue
