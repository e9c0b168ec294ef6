// PortModel over a ports folder of virtual readers and a dangling entry: its rows and roles,
// and a refresh that sees ports come and go.
#include <support/pty.h>
#include <support/scoped_user_folders.h>
#include <support/virtual_reader.h>

#include <velorin/port_model.h>

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>

#include <memory>

using namespace velorin;
using namespace velorin::testing;

namespace {

// Each test places its readers in the ports folder first and builds its PortModel afterwards, so
// the first listing already holds them.
class PortModelTest : public ::testing::Test
{
protected:
    // One row as "number name device description present", through the role names a view uses.
    QStringList rows(const PortModel &model)
    {
        const QHash<int, QByteArray> names = model.roleNames();
        QStringList out;
        for (int row = 0; row < model.rowCount(); ++row) {
            QStringList values;
            // key() searches the hash by value and gives 0, which is Qt::DisplayRole, for a name
            // the model lacks, so a missing role would show up as the display text.
            for (const char *role : {"number", "name", "device", "description", "present"})
                values.append(model.data(model.index(row), names.key(role)).toString());
            out.append(values.join(' '));
        }
        return out;
    }

    NoDetectedPorts detection;
    DefaultPortsFolder ports;
};

TEST_F(PortModelTest, ListsTheMapInNumberOrderAndRefreshesOnRequest)
{
    // Made in the order 7, 3, so rows that come out as 3, 7 show that the model sorts them.
    VirtualReader seven(ports.path(), 7), three(ports.path(), 3);
    // The link's target does not exist: the entry must still get a row, with present false.
    ASSERT_TRUE(QFile::link("/nonexistent/rfcomm9", ports.path() + "/COM9"));
    PortModel model;
    // Stays attached through the refreshes below, and ends the test program if the model breaks
    // the rules of its interface.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

    const QStringList listed = rows(model);
    ASSERT_EQ(listed.size(), 3);
    EXPECT_TRUE(listed[0].startsWith("3 COM3 " + three.devicePath() + " "))
        << listed[0].toStdString();
    EXPECT_TRUE(listed[0].endsWith(" true")) << listed[0].toStdString();
    EXPECT_TRUE(listed[1].startsWith("7 COM7 " + seven.devicePath() + " "))
        << listed[1].toStdString();
    EXPECT_EQ(listed[2].section(' ', 0, 2), "9 COM9 /nonexistent/rfcomm9");
    EXPECT_TRUE(listed[2].endsWith(" false")) << listed[2].toStdString();
    EXPECT_EQ(model.data(model.index(1), Qt::DisplayRole), "COM7");
    EXPECT_EQ(model.rowOf(7), 1);
    EXPECT_EQ(model.rowOf(4), -1);
    EXPECT_EQ(model.property("count"), 3);

    // Connected after the model is built, so only the refreshes below are counted.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy counts(&model, &PortModel::countChanged);
    {
        // Lives only in this block: COM5 is gone again before the next refresh.
        VirtualReader five(ports.path(), 5);
        model.refresh();
        EXPECT_EQ(model.rowOf(5), 1);
        EXPECT_EQ(model.rowCount(), 4);
    }
    model.refresh();
    EXPECT_EQ(model.rowOf(5), -1);
    model.refresh(); // the same rows: a reset, but the count has not changed
    EXPECT_EQ(resets.size(), 3);
    // The rows go from 3 to 4, back to 3, then stay at 3: two changes in three resets.
    EXPECT_EQ(counts.size(), 2);
}

TEST_F(PortModelTest, AGivenMapIsTheOnlyOneRead)
{
    Pty pty;
    PortsFolder other;
    ASSERT_TRUE(other.link(12, pty.slavePath()));
    // Would add a second row, COM4, if the default folder were read too.
    VirtualReader inDefault(ports.path(), 4);
    PortModel model(PortMap(other.path(), false));
    const QStringList listed = rows(model);
    ASSERT_EQ(listed.size(), 1);
    EXPECT_TRUE(listed[0].startsWith("12 COM12 " + pty.slavePath() + " "))
        << listed[0].toStdString();
}

} // namespace
