#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QString>

#include <memory>

namespace velorin::testing {

// The kiosk example (examples/qml) loaded as its program loads it, offscreen, for the tests
// that press its buttons and read what it shows.
class KioskScreen
{
public:
    // The kiosk with initialPort chosen; window() is null when it did not load (errorString()).
    explicit KioskScreen(int initialPort)
    {
        m_engine.addImportPath(QStringLiteral(VELORIN_QML_DIR));
        QQmlComponent component(
            &m_engine,
            QUrl::fromLocalFile(QStringLiteral(VELORIN_SOURCE_DIR "/examples/qml/Main.qml")));
        m_window.reset(
            component.createWithInitialProperties({{QStringLiteral("initialPort"), initialPort}}));
        m_errorString = component.errorString();
    }
    ~KioskScreen()
    {
        m_window.reset();
        // The scene graph lets go of its textures through deferred deletes, which no event loop
        // carries out after the test: done here, so nothing of the window is left at exit.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    KioskScreen(const KioskScreen &) = delete;
    KioskScreen &operator=(const KioskScreen &) = delete;

    QObject *window() const { return m_window.get(); }
    QString errorString() const { return m_errorString; }

    // The item of that kind that shows exactly this text, or none.
    QObject *item(const char *kind, const QString &text) const
    {
        const QList<QObject *> all = m_window->findChildren<QObject *>();
        for (QObject *o : all)
            if (o->inherits(kind) && o->property("text").toString() == text)
                return o;
        return nullptr;
    }
    QObject *text(const QString &text) const { return item("QQuickText", text); }

    // The person presses the button that shows text; false when there is none.
    bool press(const QString &text) const
    {
        QObject *button = item("QQuickAbstractButton", text);
        return button && QMetaObject::invokeMethod(button, "clicked");
    }

private:
    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_window;
    QString m_errorString;
};

} // namespace velorin::testing
