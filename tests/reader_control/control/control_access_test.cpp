#include <support/error_number.h>
#include <support/recording_site.h>

#include "control/modBluetooth_p.h"

#include <velorin/automation.h>
#include <velorin/ctlVelorin.h>
#include <velorin/runtime_error.h>

#include <gtest/gtest.h>

#include <QImage>

#include <functional>

using namespace velorin;
using velorin::testing::errorNumberOf;
using velorin::testing::RecordingSite;

namespace {

// A property as the access table sees it: its name, a get, and a put of a sample value.
struct Property
{
    const char *name;
    // S may be read and written in both modes. The other three can be read at run time only: R is
    // writable at design time only, N is never writable, and D is writable in both modes.
    char rule; // S, R, N, D
    std::function<QVariant(ctlVelorin &)> get;
    std::function<void(ctlVelorin &)> put;
};

const QList<Property> &properties()
{
    static const QList<Property> list = {
        {"Enabled", 'S', [](ctlVelorin &c) { return QVariant(c.Enabled()); },
         [](ctlVelorin &c) { c.setEnabled(false); }},
        {"CardData", 'N', [](ctlVelorin &c) { return QVariant(c.CardData()); },
         [](ctlVelorin &c) { c.setCardData("x"); }},
        {"CardDataMasked", 'N', [](ctlVelorin &c) { return QVariant(c.CardDataMasked()); },
         [](ctlVelorin &c) { c.setCardDataMasked("x"); }},
        {"DeviceSerialNum", 'R', [](ctlVelorin &c) { return QVariant(c.DeviceSerialNum()); },
         [](ctlVelorin &c) { c.setDeviceSerialNum("SN1"); }},
        {"DUKPTKSN", 'R', [](ctlVelorin &c) { return QVariant(c.DUKPTKSN()); },
         [](ctlVelorin &c) { c.setDUKPTKSN("K1"); }},
        {"FSignData", 'N', [](ctlVelorin &c) { return c.FSignData(); },
         [](ctlVelorin &c) { c.setFSignData(QString("AB")); }},
        {"FSignLen", 'N', [](ctlVelorin &c) { return QVariant(c.FSignLen()); },
         [](ctlVelorin &c) { c.setFSignLen(4); }},
        {"FSignStatus", 'R', [](ctlVelorin &c) { return QVariant(c.FSignStatus()); },
         [](ctlVelorin &c) { c.setFSignStatus(3); }},
        {"DeviceOpen", 'D', [](ctlVelorin &c) { return QVariant(c.DeviceOpen()); },
         [](ctlVelorin &c) { c.setDeviceOpen(false); }},
        {"SessionID", 'R', [](ctlVelorin &c) { return c.SessionID(); },
         [](ctlVelorin &c) { c.setSessionID(QString("S")); }},
        {"CommandOutput", 'N', [](ctlVelorin &c) { return QVariant(c.CommandOutput()); },
         [](ctlVelorin &c) { c.setCommandOutput("x"); }},
        {"Track1Length", 'R', [](ctlVelorin &c) { return QVariant(c.Track1Length()); },
         [](ctlVelorin &c) { c.setTrack1Length(7); }},
        {"Track1LengthMasked", 'R', [](ctlVelorin &c) { return QVariant(c.Track1LengthMasked()); },
         [](ctlVelorin &c) { c.setTrack1LengthMasked(7); }},
        {"Track2Length", 'R', [](ctlVelorin &c) { return QVariant(c.Track2Length()); },
         [](ctlVelorin &c) { c.setTrack2Length(7); }},
        {"Track2LengthMasked", 'R', [](ctlVelorin &c) { return QVariant(c.Track2LengthMasked()); },
         [](ctlVelorin &c) { c.setTrack2LengthMasked(7); }},
        {"Track3Length", 'R', [](ctlVelorin &c) { return QVariant(c.Track3Length()); },
         [](ctlVelorin &c) { c.setTrack3Length(7); }},
        {"Track3LengthMasked", 'R', [](ctlVelorin &c) { return QVariant(c.Track3LengthMasked()); },
         [](ctlVelorin &c) { c.setTrack3LengthMasked(7); }},
        {"DeviceSettings", 'S', [](ctlVelorin &c) { return QVariant(c.DeviceSettings()); },
         [](ctlVelorin &c) { c.setDeviceSettings("19200,E,7,1"); }},
        {"DevicePort", 'S', [](ctlVelorin &c) { return QVariant(c.DevicePort()); },
         [](ctlVelorin &c) { c.setDevicePort(5); }},
        {"RXTimeOut", 'S', [](ctlVelorin &c) { return QVariant(c.RXTimeOut()); },
         [](ctlVelorin &c) { c.setRXTimeOut(800); }},
        {"TermChar", 'S', [](ctlVelorin &c) { return QVariant(c.TermChar()); },
         [](ctlVelorin &c) { c.setTermChar("\n"); }},
    };
    return list;
}

// The parameter is a pair: an index into properties(), and true for run time or false for design
// time.
class AccessRules : public ::testing::TestWithParam<std::tuple<int, bool>>
{
};

TEST_P(AccessRules, GetAndPutFollowTheRuleForTheMode)
{
    const auto &[index, runTime] = GetParam();
    const Property &p = properties().at(index);
    RecordingSite site;
    site.userMode = runTime;
    ctlVelorin control(&site);
    // Changes are recorded from construction on, so loading the defaults must not notify;
    // otherwise the check for exactly one change would fail.
    control.InitProperties();

    // Zero stands for no error. Track2Length has rule R: at design time its get fails with
    // SetNotPermitted and its put succeeds, and at run time it is the other way round, the put
    // failing with SetNotSupportedAtRuntime. S and D match neither condition below, so their puts
    // are expected to succeed.
    const qint32 expectedGet = (p.rule == 'S' || runTime) ? 0 : SetNotPermitted;
    qint32 expectedPut = 0;
    if (p.rule == 'R' && runTime)
        expectedPut = SetNotSupportedAtRuntime;
    if (p.rule == 'N')
        expectedPut = runTime ? SetNotSupportedAtRuntime : SetNotPermitted;

    EXPECT_EQ(errorNumberOf([&] { p.get(control); }), expectedGet) << p.name;
    EXPECT_EQ(errorNumberOf([&] { p.put(control); }), expectedPut) << p.name;
    // A put that stores notifies exactly once, with the property's own name; a failed one never.
    if (expectedPut == 0)
        EXPECT_EQ(site.changes, QStringList{p.name});
    else
        EXPECT_TRUE(site.changes.isEmpty()) << p.name;
}

// 21 properties in two modes give 42 tests. Names such as Enabled_RunTime keep to the letters,
// digits and underscores that the test framework accepts.
INSTANTIATE_TEST_SUITE_P(EveryProperty, AccessRules,
                         ::testing::Combine(::testing::Range(0, 21), ::testing::Bool()),
                         [](const auto &row) {
                             return std::string(properties().at(std::get<0>(row.param)).name)
                                 + (std::get<1>(row.param) ? "_RunTime" : "_DesignTime");
                         });

// The mode changes while one control lives, so a mode remembered from construction would fail
// here. The last check shows that the refused put of 9 left the stored 7 alone.
TEST(AccessRules, UserModeIsAskedAfreshAtEveryCheck)
{
    RecordingSite site;
    ctlVelorin control(&site);
    site.userMode = false;
    control.setTrack2Length(7);
    EXPECT_EQ(errorNumberOf([&] { control.Track2Length(); }), SetNotPermitted);
    site.userMode = true;
    EXPECT_EQ(control.Track2Length(), 7);
    EXPECT_EQ(errorNumberOf([&] { control.setTrack2Length(9); }), SetNotSupportedAtRuntime);
    EXPECT_EQ(control.Track2Length(), 7);
}

TEST(AccessRules, DesignTimeWriteOfACardFieldIsSeenByEveryControlOfTheThread)
{
    RecordingSite site;
    ctlVelorin first(&site), second(&site);
    // DUKPTKSN can be written only at design time and read only at run time, hence the switch
    // between the two steps. The second control is never written to, so its value has to come from
    // the shared fields.
    site.userMode = false;
    first.setDUKPTKSN("FFFF9876543210E00001");
    site.userMode = true;
    EXPECT_EQ(second.DUKPTKSN(), "FFFF9876543210E00001");
}

TEST(ControlSize, AnyResizeLeavesASquareOf855TwipsHeightFirst)
{
    RecordingSite site;
    ctlVelorin control(&site);
    control.resize(2000, 300);
    EXPECT_EQ(control.widthTwips(), 855);
    EXPECT_EQ(control.heightTwips(), 855);
    // One resize may report one extent only, and that must be the final square. The check also
    // guards first(), which needs a non-empty list.
    ASSERT_EQ(site.extents.size(), 1);
    EXPECT_EQ(site.extents.first(), qMakePair(855, 855));
}

// The bits per pixel a BMP file's header gives (the decoder widens 24-bit pictures to 32).
int bmpBitsPerPixel(const QByteArray &bmp)
{
    // A BMP header keeps the bit count in bytes 28 and 29, low byte first: 24 and 0 give 24 | 0 <<
    // 8 = 24. The casts stop a byte above 127 from being sign-extended. Data too short to hold the
    // field gives 0, which fails the comparison.
    return bmp.size() < 30 ? 0 : quint8(bmp[28]) | quint8(bmp[29]) << 8;
}

TEST(ControlSize, DesignerResourcesHaveTheirSizes)
{
    const QByteArray face = ctlVelorin::facePicture();
    const QByteArray toolbox = ctlVelorin::toolboxBitmap();
    // A picture that can't be decoded gives a null image of size 0 by 0, so this line also catches
    // damaged data.
    EXPECT_EQ(QImage::fromData(face, "BMP").size(), QSize(60, 60));
    EXPECT_EQ(QImage::fromData(toolbox, "BMP").size(), QSize(16, 15));
    EXPECT_EQ(bmpBitsPerPixel(face), 24);
    EXPECT_EQ(bmpBitsPerPixel(toolbox), 24);
}

TEST(ClearBuffer, ResetsFieldsWithTheirTypesAndNotifiesCardDataOnce)
{
    RecordingSite site;
    ctlVelorin control(&site);
    // Writing to the shared fields directly bypasses the access rules and sends no notifications,
    // so the single CardData change seen below comes from ClearBuffer alone.
    cardFields().CardDataMasked = "%B4111^X?";
    cardFields().SessionID = QString("abc");
    cardFields().FSignData = QString("0A0B");
    control.ClearBuffer();
    EXPECT_EQ(site.changes, QStringList{"CardData"});
    // The type is checked as well as the value because toInt() gives 0 for an empty string too.
    // SessionID must become an Integer 0, while FSignData must become an empty String.
    EXPECT_EQ(varTypeOf(control.SessionID()), VarType::Integer);
    EXPECT_EQ(control.SessionID().toInt(), 0);
    EXPECT_EQ(varTypeOf(control.FSignData()), VarType::String);
    EXPECT_EQ(control.FSignData().toString(), "");
    EXPECT_EQ(control.CardDataMasked(), "");
}

} // namespace
