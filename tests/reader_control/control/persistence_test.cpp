#include <support/recording_site.h>
#include <support/same_value.h>

#include "control/modBluetooth_p.h"

#include <velorin/automation.h>
#include <velorin/com_client.h>
#include <velorin/ctlVelorin.h>
#include <velorin/file_property_bag.h>
#include <velorin/runtime_error.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <list>

using namespace velorin;
using velorin::testing::RecordingSite;
using velorin::testing::SameValue;

namespace {

// One stored property: its key, the default the store must be handed (with its type), the
// value a new instance holds, a saved value different from it (both in the type the control
// writes), and how a host reads it back at run time.
struct Stored
{
    QString key;
    // Can differ in type from the initial value: FSignLen hands the store an Integer 0 but is
    // written as a Long 0, and DeviceOpen hands it an Integer 0 but is written as a Boolean.
    QVariant storeDefault;
    QVariant initial;
    QVariant sample;
    // Wraps the getter's result in the type used by the initial and sample columns, so that it can
    // be compared with them directly.
    std::function<QVariant(const ctlVelorin &)> get;
};

QVariant text(const char *s) { return QVariant(QString::fromUtf8(s)); }

// In the order a saved host window holds them.
const QList<Stored> &storedProperties()
{
    using C = const ctlVelorin &;
    static const QList<Stored> table = {
        {"Enabled", makeBoolean(true), makeBoolean(true), makeBoolean(false),
         [](C c) { return makeBoolean(c.Enabled()); }},
        {"CardData", text(""), text(""), text("reply 1\r"),
         [](C c) { return QVariant(c.CardData()); }},
        {"CardDataMasked", text(""), text(""), text("masked|1"),
         [](C c) { return QVariant(c.CardDataMasked()); }},
        {"DeviceSerialNum", text(""), text(""), text("SN-0042"),
         [](C c) { return QVariant(c.DeviceSerialNum()); }},
        {"DUKPTKSN", text(""), text(""), text("FFFF9876543210E00001"),
         [](C c) { return QVariant(c.DUKPTKSN()); }},
        {"FSignData", text(""), text(""), text("0A1B2C"), [](C c) { return c.FSignData(); }},
        {"FSignLen", makeInteger(0), makeLong(0), makeLong(6),
         [](C c) { return makeLong(c.FSignLen()); }},
        {"FSignStatus", makeInteger(0), makeLong(0), makeLong(2),
         [](C c) { return makeLong(c.FSignStatus()); }},
        {"DeviceOpen", makeInteger(0), makeBoolean(false), makeBoolean(true),
         [](C c) { return makeBoolean(c.DeviceOpen()); }},
        {"SessionID", makeInteger(0), makeInteger(0), text("5E55"),
         [](C c) { return c.SessionID(); }},
        {"CommandOutput", text(""), text(""), text("OK\r"),
         [](C c) { return QVariant(c.CommandOutput()); }},
        {"Track1Length", makeInteger(0), makeLong(0), makeLong(11),
         [](C c) { return makeLong(c.Track1Length()); }},
        {"Track1LengthMasked", makeInteger(0), makeLong(0), makeLong(12),
         [](C c) { return makeLong(c.Track1LengthMasked()); }},
        {"Track2Length", makeInteger(0), makeLong(0), makeLong(13),
         [](C c) { return makeLong(c.Track2Length()); }},
        {"Track2LengthMasked", makeInteger(0), makeLong(0), makeLong(14),
         [](C c) { return makeLong(c.Track2LengthMasked()); }},
        {"Track3Length", makeInteger(0), makeLong(0), makeLong(15),
         [](C c) { return makeLong(c.Track3Length()); }},
        {"Track3LengthMasked", makeInteger(0), makeLong(0), makeLong(16),
         [](C c) { return makeLong(c.Track3LengthMasked()); }},
        {"DeviceSettings", text("9600,N,8,1"), text("9600,N,8,1"), text("19200,E,7,1"),
         [](C c) { return QVariant(c.DeviceSettings()); }},
        {"DevicePort", makeInteger(1), makeInteger(1), makeInteger(3),
         [](C c) { return makeInteger(c.DevicePort()); }},
        {"RXTimeOut", makeInteger(500), makeLong(500), makeLong(70000),
         [](C c) { return makeLong(c.RXTimeOut()); }},
        {"TermChar", text("\r"), text("\r"), text("\n"),
         [](C c) { return QVariant(c.TermChar()); }},
    };
    return table;
}

// An unknown key is reported as a test failure as well as by -1, so a misspelled key in a case
// table does not pass unnoticed.
qsizetype indexOf(const QString &key)
{
    for (qsizetype i = 0; i < storedProperties().size(); ++i)
        if (storedProperties().at(i).key == key)
            return i;
    ADD_FAILURE() << "no stored property " << qPrintable(key);
    return -1;
}

// Builds a store from one column, picked by a pointer to member such as &Stored::sample. It writes
// all the keys, including values equal to their defaults, so a read from it has no absent key to
// replace with a default.
MemoryPropertyBag bagOf(QVariant Stored::*column)
{
    MemoryPropertyBag bag;
    for (const Stored &p : storedProperties())
        bag.write(p.key, p.*column, p.storeDefault);
    return bag;
}

// A site whose store can be any bag, logging what the control hands the store and counting
// user-mode queries.
class StoreSite : public RecordingSite
{
public:
    // Holds the key and the default but not the value; written values are checked in the bag
    // instead.
    struct Call
    {
        QString key;
        QVariant defaultValue;
    };

    // Points into the object itself. Assigning new contents to bag keeps it valid, but a copied
    // site would still point at the bag of the site it was copied from. When a test redirects it
    // to another bag, that bag must live as long as the site is used.
    PropertyBag *store = &bag;
    QList<Call> reads;
    QList<Call> writes;
    int userModeQueries = 0;

    bool ambientUserMode() override
    {
        ++userModeQueries;
        return RecordingSite::ambientUserMode();
    }
    QVariant storeRead(const QString &key, const QVariant &defaultValue) override
    {
        reads.append({key, defaultValue});
        return store->read(key, defaultValue);
    }
    void storeWrite(const QString &key, const QVariant &value,
                    const QVariant &defaultValue) override
    {
        writes.append({key, defaultValue});
        store->write(key, value, defaultValue);
    }
};

class Persistence : public ::testing::Test
{
protected:
    // Every site made here must stay silent: the requests notify nothing, raise no event and
    // resize nothing.
    void TearDown() override
    {
        // Runs after the test body, when the controls local to it are gone but the sites still
        // exist, so anything a control announced during its destruction is checked too.
        for (const StoreSite &site : m_sites) {
            EXPECT_TRUE(site.changes.isEmpty()) << qPrintable(site.changes.join(", "));
            EXPECT_TRUE(site.events.isEmpty());
            EXPECT_TRUE(site.extents.isEmpty());
        }
    }

    StoreSite &newSite() { return m_sites.emplace_back(); }

    // Runs a request and checks that it asked nothing about the user mode.
    static void request(ctlVelorin &control, void (ctlVelorin::*member)())
    {
        auto *site = static_cast<StoreSite *>(control.clientSite());
        const int before = site ? site->userModeQueries : 0;
        (control.*member)();
        if (site) {
            EXPECT_EQ(site->userModeQueries, before)
                << "a persistence request asked for the user mode";
        }
    }

    // Checks the whole table and not just the property a test is about, so a request that disturbs
    // another stored property fails as well.
    static void expectProperties(const ctlVelorin &control, QVariant Stored::*column)
    {
        for (const Stored &p : storedProperties())
            EXPECT_TRUE(SameValue(p.*column, p.get(control))) << qPrintable(p.key);
    }

    // Puts every card field (kept in the store or not) at a value no request assigns.
    static void scribbleOnCardFields()
    {
        CardFields &f = cardFields();
        f.CardDataMasked = f.DeviceSerialNum = f.DUKPTKSN = f.Track1 = f.Track2Masked =
            f.TailChars = QStringLiteral("old");
        f.FSignData = f.SessionID = QStringLiteral("old");
        f.FSignLen = f.FSignStatus = f.Track1Length = f.Track1LengthMasked = f.Track2Length =
            f.Track2LengthMasked = f.Track3Length = f.Track3LengthMasked = 99;
    }

private:
    // A list does not move its elements when it grows. Controls keep pointers to their sites,
    // tests keep references, and each site points into itself, so a container that relocates its
    // elements would break all three.
    std::list<StoreSite> m_sites;
};

TEST_F(Persistence, EveryWayToANewInstanceGivesTheDefaults)
{
    const QList<std::pair<const char *, std::function<void(ctlVelorin &)>>> ways = {
        {"initialised", [](ctlVelorin &c) { request(c, &ctlVelorin::InitProperties); }},
        {"read from an empty store",
         [](ctlVelorin &c) { request(c, &ctlVelorin::ReadProperties); }},
        {"read without a container",
         [](ctlVelorin &c) {
             c.setClientSite(nullptr);
             c.ReadProperties();
             c.WriteProperties(); // nowhere to write: does nothing
         }},
    };
    for (const auto &[name, make] : ways) {
        SCOPED_TRACE(name);
        StoreSite &site = newSite();
        ctlVelorin control(&site);
        scribbleOnCardFields();
        make(control);
        expectProperties(control, &Stored::initial);
        // The card fields outside the store stay as the thread last left them.
        EXPECT_EQ(cardFields().Track1, QStringLiteral("old"));
        EXPECT_EQ(cardFields().Track2Masked, QStringLiteral("old"));
        EXPECT_EQ(cardFields().TailChars, QStringLiteral("old"));
        EXPECT_FALSE(control.comClient().IsOpen());
    }
}

TEST_F(Persistence, RequestsVisitTheKeysInOrderHandingTheStoreTypedDefaults)
{
    StoreSite &site = newSite();
    ctlVelorin control(&site);
    request(control, &ctlVelorin::InitProperties);
    request(control, &ctlVelorin::WriteProperties);
    request(control, &ctlVelorin::ReadProperties);

    for (const auto *calls : {&site.writes, &site.reads}) {
        ASSERT_EQ(calls->size(), storedProperties().size());
        for (qsizetype i = 0; i < calls->size(); ++i) {
            const Stored &expected = storedProperties().at(i);
            EXPECT_EQ(calls->at(i).key, expected.key);
            EXPECT_TRUE(SameValue(expected.storeDefault, calls->at(i).defaultValue))
                << qPrintable(expected.key);
        }
    }
    // What a new instance writes, with the types it writes them in.
    ASSERT_EQ(site.bag.entries().size(), storedProperties().size());
    for (qsizetype i = 0; i < storedProperties().size(); ++i)
        EXPECT_TRUE(SameValue(storedProperties().at(i).initial, site.bag.entries().at(i).second))
            << qPrintable(storedProperties().at(i).key);
}

TEST_F(Persistence, SavedPropertiesComeBackIntoANewControlThroughAFile)
{
    // The defaults matter too: SessionID must come back as the Integer 0, not as text.
    for (QVariant Stored::*column : {&Stored::sample, &Stored::initial}) {
        SCOPED_TRACE(column == &Stored::sample ? "saved values" : "defaults");
        StoreSite &first = newSite();
        // Replaces the contents of the site's own bag; its address stays the same, so the site's
        // store pointer still leads to it.
        first.bag = bagOf(column);
        ctlVelorin saved(&first);
        request(saved, &ctlVelorin::ReadProperties);
        expectProperties(saved, column);

        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("form1.json"));
        FilePropertyBag out;
        StoreSite &writer = newSite();
        writer.store = &out;
        // The same control moves to a site backed by a file bag, so the values it read from memory
        // are the ones written to the file.
        saved.setClientSite(&writer);
        request(saved, &ctlVelorin::WriteProperties);
        out.save(path);

        // Another host run: the thread's card fields hold something else before the read.
        StoreSite &other = newSite();
        // Loads the opposite column into the thread's card fields. Without this step they would
        // still hold the expected values, for example 11 in Track1Length, and the last check would
        // pass even if reading the file restored none of them.
        other.bag = bagOf(column == &Stored::sample ? &Stored::initial : &Stored::sample);
        ctlVelorin unrelated(&other);
        request(unrelated, &ctlVelorin::ReadProperties);

        FilePropertyBag in;
        in.load(path);
        StoreSite &reader = newSite();
        reader.store = &in;
        ctlVelorin restored(&reader);
        request(restored, &ctlVelorin::ReadProperties);
        expectProperties(restored, column);
    }
}

TEST_F(Persistence, ReadConvertsEachSavedValueAndGivesAbsentKeysTheirDefaults)
{
    struct Case
    {
        const char *key;
        QVariant saved;
        QVariant expected;
    };
    const QList<Case> cases = {
        {"DevicePort", makeInteger(3), makeInteger(3)},
        {"DevicePort", text("4"), makeInteger(4)},
        {"DevicePort", QVariant(2.5), makeInteger(2)},   // half to even
        {"RXTimeOut", makeLong(70000), makeLong(70000)}, // beyond 16 bits, restored whole
        {"RXTimeOut", text("100000"), makeLong(100000)},
        {"Track1Length", QVariant(3.5), makeLong(4)},
        {"FSignStatus", makeInteger(-1), makeLong(-1)},
        {"Enabled", makeInteger(0), makeBoolean(false)},
        {"Enabled", text("False"), makeBoolean(false)},
        {"DeviceOpen", makeBoolean(true), makeBoolean(true)},
        {"TermChar", makeInteger(5), text("5")},
        {"CardData", makeBoolean(true), text("True")},
        {"DeviceSettings", QVariant(), text("")},
        // The two variants are kept exactly as saved.
        {"FSignData", text("0A1B"), text("0A1B")},
        {"FSignData", QVariant(2.5), QVariant(2.5)},
        {"SessionID", makeInteger(0), makeInteger(0)},
        {"SessionID", text("0"), text("0")},
        {"SessionID", makeNull(), makeNull()},
        {"SessionID", QVariant(QVariantList{makeInteger(1), text("a")}),
         QVariant(QVariantList{makeInteger(1), text("a")})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " saved as "
                     + qPrintable(velorin::testing::describeValue(c.saved)));
        StoreSite &site = newSite();
        site.bag = bagOf(&Stored::sample);
        ctlVelorin control(&site);
        request(control, &ctlVelorin::ReadProperties);

        site.bag.clear();
        site.bag.write(QString::fromLatin1(c.key), c.saved, QVariant());
        request(control, &ctlVelorin::ReadProperties);
        for (const Stored &p : storedProperties())
            EXPECT_TRUE(
                SameValue(p.key == QLatin1String(c.key) ? c.expected : p.initial, p.get(control)))
                << qPrintable(p.key);
    }
}

TEST_F(Persistence, RestoredPortSettingsDoNotReachThePort)
{
    StoreSite &site = newSite();
    site.bag.write(QStringLiteral("DeviceOpen"), makeBoolean(true), makeInteger(0));
    site.bag.write(QStringLiteral("DevicePort"), makeInteger(7), makeInteger(1));
    site.bag.write(QStringLiteral("DeviceSettings"), text("19200,E,7,1"), text("9600,N,8,1"));
    ctlVelorin control(&site);
    request(control, &ctlVelorin::ReadProperties);

    // The control reports the restored values while its port client stays closed with its own name
    // and settings. Restoring therefore sets stored state only; a change that made ReadProperties
    // act on the port would fail here.
    EXPECT_TRUE(control.DeviceOpen());
    EXPECT_EQ(control.DevicePort(), 7);
    EXPECT_FALSE(control.comClient().IsOpen());
    EXPECT_EQ(control.comClient().PortName(), QStringLiteral("COM1"));
    EXPECT_EQ(control.comClient().LineSettings(), QStringLiteral("9600,n,8,1"));
}

TEST_F(Persistence, AValueThatDoesNotConvertEndsTheReadAtItsKey)
{
    struct Case
    {
        const char *key;
        QVariant saved;
        qint32 error;
    };
    const QList<Case> cases = {
        {"Enabled", text("maybe"), TypeMismatch},
        {"CardDataMasked", QVariant(QVariantList{text("a")}), TypeMismatch},
        {"FSignLen", text("abc"), TypeMismatch},
        {"FSignStatus", QVariant(3e9), Overflow},
        {"DevicePort", makeLong(70000), Overflow},
        {"TermChar", makeNull(), TypeMismatch},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        StoreSite &site = newSite();
        ctlVelorin control(&site);
        request(control, &ctlVelorin::InitProperties);
        site.bag = bagOf(&Stored::sample);
        site.bag.write(QString::fromLatin1(c.key), c.saved, QVariant());

        try {
            control.ReadProperties();
            ADD_FAILURE() << "the read succeeded";
        } catch (const RuntimeError &e) {
            EXPECT_EQ(e.number(), c.error);
        }
        const qsizetype failed = indexOf(QString::fromLatin1(c.key));
        EXPECT_EQ(site.reads.size(), failed + 1) << "keys after the failing one were read";
        for (qsizetype i = 0; i < storedProperties().size(); ++i) {
            const Stored &p = storedProperties().at(i);
            EXPECT_TRUE(SameValue(i < failed ? p.sample : p.initial, p.get(control)))
                << qPrintable(p.key);
        }
    }
}

TEST_F(Persistence, ReadingOneControlReplacesTheCardFieldsEveryControlOfTheThreadSees)
{
    StoreSite &firstSite = newSite();
    firstSite.bag.write(QStringLiteral("CardData"), text("first reply\r"), text(""));
    firstSite.bag.write(QStringLiteral("CardDataMasked"), text("first masked"), text(""));
    ctlVelorin first(&firstSite);
    request(first, &ctlVelorin::ReadProperties);

    StoreSite &secondSite = newSite();
    secondSite.bag.write(QStringLiteral("CardData"), text("second reply\r"), text(""));
    secondSite.bag.write(QStringLiteral("CardDataMasked"), text("second masked"), text(""));
    secondSite.bag.write(QStringLiteral("Track1Length"), makeLong(12), makeInteger(0));
    ctlVelorin second(&secondSite);
    request(second, &ctlVelorin::ReadProperties);

    EXPECT_EQ(first.CardDataMasked(), QStringLiteral("second masked"));
    EXPECT_EQ(first.Track1Length(), 12);
    EXPECT_EQ(first.CardData(), QStringLiteral("first reply\r"));
    EXPECT_EQ(second.CardData(), QStringLiteral("second reply\r"));

    // Writing the first saves the card fields as they stand, whichever control set them.
    request(first, &ctlVelorin::WriteProperties);
    EXPECT_TRUE(SameValue(text("second masked"),
                          firstSite.bag.read(QStringLiteral("CardDataMasked"), QVariant())));
    EXPECT_TRUE(SameValue(text("first reply\r"),
                          firstSite.bag.read(QStringLiteral("CardData"), QVariant())));
}

} // namespace
