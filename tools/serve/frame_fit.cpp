/*
 * Encodes a JSON object within a byte limit, shortening the named texts in the order given until
 * the result fits. Texts may sit in the object itself or in one nested object.
 */
#include "frame_fit.h"

#include <QJsonDocument>

namespace velorin::serve {

namespace {

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

QByteArray fittedFrame(QJsonObject object, const char *holder,
                       std::initializer_list<const char *> texts, qsizetype maxBytes)
{
    QByteArray json = compact(object);
    if (json.size() <= maxBytes)
        return json;
    const QLatin1String holderKey(holder);
    const bool nested = holderKey.size() > 0;
    QJsonObject inner = nested ? object.value(holderKey).toObject() : object;
    // Added before measuring, so the flag's own bytes count towards the limit.
    inner.insert(QStringLiteral("truncated"), true);
    const auto withInner = [&] {
        if (!nested)
            return compact(inner);
        QJsonObject outer = object;
        outer.insert(holderKey, inner);
        return compact(outer);
    };
    for (const char *name : texts) {
        const QLatin1String key(name);
        const QString text = inner.value(key).toString();
        const auto cutTo = [&](qsizetype length) {
            // Never half of a surrogate pair.
            if (length > 0 && length < text.size() && text.at(length - 1).isHighSurrogate())
                --length;
            // The cut stays in inner, so a text that was emptied without making the frame fit
            // remains empty while the next is tried.
            inner.insert(key, text.left(length));
            return withInner();
        };
        // The longest beginning that fits: the encoded size grows with the length.
        qsizetype low = 0;
        qsizetype high = text.size();
        while (low < high) {
            // Rounded up so that the search ends: with low 3 and high 4, rounding down would give
            // 3 again and again.
            const qsizetype middle = low + (high - low + 1) / 2;
            if (cutTo(middle).size() <= maxBytes)
                low = middle;
            else
                high = middle - 1;
        }
        json = cutTo(low);
        if (json.size() <= maxBytes)
            return json;
    }
    // Even with the named texts emptied the frame is too large; the caller gets an empty array.
    return {};
}

} // namespace velorin::serve
