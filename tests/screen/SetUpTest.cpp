// The screen's set-up over real HTTP from loopback servers: the station
// lists from the catalogue, whatever shape it has, and what the log says of
// it; the weather panel and why a report is missing; a window usable while
// the servers take their time; the station picker with mouse and keyboard.
#include <QApplication>
#include <QRegularExpression>
#include <QTest>

#include "controller/StationCatalogue.h"
#include "controller/StationNames.h"
#include "controller/WeatherReport.h"
#include "screen/MonitorPanel.h"
#include "tests/screen/ScreenHarness.h"

namespace orvento::test {
namespace {

using loopback::LoopbackServer;
using loopback::Script;

// A JSON array of `size` bytes: one station, then spaces.
QByteArray paddedCatalogue(std::size_t size) {
    QByteArray body = R"([{"a":"Big","d":"http://b/1"})";
    body += QByteArray(static_cast<qsizetype>(size) - body.size() - 1, ' ');
    return body + ']';
}

}  // namespace

class SetUpTest : public QObject {
    Q_OBJECT

  private slots:
    void catalogueFillsTheStationLists_data();
    void catalogueFillsTheStationLists();
    void weatherPanel_data();
    void weatherPanel();
    void windowIsUsableWhileTheServersTakeTheirTime();
    void pickerChoosesAStation();
};

void SetUpTest::catalogueFillsTheStationLists_data() {
    QTest::addColumn<QByteArray>("body");  // empty: the server is not there
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QStringList>("logged");  // the "adi" and "catalogue: " lines, or their start
    QTest::addColumn<CatalogueOutcome>("outcome");
    // The first station's tooltip in the monitor; empty: not looked at.
    QTest::addColumn<QString>("monitorTip");
    using enum CatalogueOutcome;
    const auto row = [](const char* name, const QByteArray& body, const QStringList& names,
                        const QStringList& urls, const QStringList& logged,
                        CatalogueOutcome outcome, const QString& monitorTip = {}) {
        QTest::newRow(name) << body << names << urls << logged << outcome << monitorTip;
    };
    const auto skipped = [](int element, const char* why) {
        return QStringLiteral("catalogue: catalogue element %1 skipped: %2").arg(element).arg(why);
    };
    row("same names kept, in order, other members ignored",
        R"([{"a":"X","d":"u1","f":118.1},{"a":"X","d":"u2"},{"a":"Y","d":"u1"}])", {"X", "X", "Y"},
        {"u1", "u2", "u1"}, {"adi=X,url=u1", "adi=X,url=u2", "adi=Y,url=u1"}, loaded);
    // A name that would forge log lines, 1103 bytes long; a URL with a password.
    const QString forged = "T\n" + QString(QChar(0)) + QString(1100, 'x');
    row("a forged log line, a password",
        R"([{"a":"T\n\u0000)" + QByteArray(1100, 'x') + R"(","d":"http://u:pw@t/1"}])", {forged},
        {"http://u:pw@t/1"},
        {"adi=T\\n\\x00" + QString(1021, 'x') + "...[cut: 1103 bytes],url=http://u:***@t/1"},
        loaded, QStringLiteral("<p>http://u:***@t/1</p>"));
    row("markup in an address", R"([{"a":"M","d":"http://m/<b>x</b>?p=1&q=2"}])", {"M"},
        {"http://m/<b>x</b>?p=1&q=2"}, {"adi=M,url=http://m/"}, loaded,
        QStringLiteral("<p>http://m/&lt;b&gt;x&lt;/b&gt;?p=1&amp;q=2</p>"));
    row("empty array", "[]", {}, {}, {}, empty);
    row("unusable elements skipped, the others kept",
        R"([1,"s",null,[],{"a":"A"},{"d":"u"},{"a":5,"d":"u"},{"a":"B","d":"u2"}])", {"B"}, {"u2"},
        {skipped(0, "not an object"), skipped(1, "not an object"), skipped(2, "not an object"),
         skipped(3, "not an object"), skipped(4, "no string \"d\""), skipped(5, "no string \"a\""),
         skipped(6, "no string \"a\""), "adi=B,url=u2"},
        loaded);
    row("an object, not an array", R"({"a":"A","d":"u"})", {}, {},
        {"catalogue: the catalogue is a JSON object, not an array"}, unreadable);
    row("an error page", "<html>Not Found</html>", {}, {},
        {"catalogue: the catalogue is not JSON: illegal value"}, unreadable);
    const QString cause = QStringLiteral("catalogue: http://pilot:***@127.0.0.1:");
    row("over the cap", paddedCatalogue(kCatalogueMaxBytes + 1), {}, {}, {cause}, tooLarge);
    row("no server", {}, {}, {}, {cause}, failed);
    QByteArray many = "[";
    QStringList adi;
    for (qsizetype i = 0; i < OrventoViewController::kLoggedStationsLimit + 2; ++i) {
        many += QByteArray(i == 0 ? "" : ",") + R"({"a":"S","d":"u"})";
        adi.append(QStringLiteral("adi=S,url=u"));
    }
    adi.resize(OrventoViewController::kLoggedStationsLimit);
    row("more stations than are logged", many + "]",
        QStringList(OrventoViewController::kLoggedStationsLimit + 2, "S"),
        QStringList(OrventoViewController::kLoggedStationsLimit + 2, "u"),
        adi << "adi: 2 more stations, not logged", loaded);
}

void SetUpTest::catalogueFillsTheStationLists() {
    QFETCH(QByteArray, body);
    QFETCH(QStringList, names);
    QFETCH(QStringList, urls);
    QFETCH(QStringList, logged);
    QFETCH(CatalogueOutcome, outcome);
    QFETCH(QString, monitorTip);
    auto server = std::make_unique<LoopbackServer>();
    const QString serverName = QStringLiteral("127.0.0.1:%1").arg(server->port());
    server->setScript(kCataloguePath, Script::fixed(body.toStdString()));
    if (body.isEmpty()) {
        server.reset();  // the port refuses connections now
    }
    ScreenHarness h(nullptr, nullptr, "http://pilot:secret@" + serverName, {});
    OrventoViewController& screen = h.screen();

    QCOMPARE(screen.tableData1(), names);
    QCOMPARE(screen.tableData2(), urls);
    const QStringList lines =
        h.logLines().filter(QRegularExpression(QStringLiteral("^(adi|catalogue: )")));
    QCOMPARE(lines.size(), logged.size());
    for (qsizetype i = 0; i < logged.size(); ++i) {
        QVERIFY2(lines[i].startsWith(logged[i]), qPrintable(lines[i]));
    }
    // The first station is in the fields; without one they stay empty.
    QCOMPARE(screen.textField->text(), urls.value(0));
    QCOMPARE(screen.myTextField2()->text(), shownName(names.value(0)));
    QCOMPARE(screen.selectButton->isEnabled(), !names.isEmpty());
    QCOMPARE(h.status(), catalogueText(outcome, "pilot:***@" + serverName));
    QVERIFY(screen.picker()->isHidden());
    if (!monitorTip.isEmpty()) {
        // The first station added to the monitor (Ctrl+M): its row's tooltip.
        QTest::keyClick(screen.textField, Qt::Key_M, Qt::ControlModifier);
        QTRY_COMPARE(screen.monitorPanel->rowCount(), 1);
        QCOMPARE(screen.monitorPanel->row(0)->name->toolTip(), monitorTip);
    }
}

void SetUpTest::weatherPanel_data() {
    // A report: its bytes, or "FAIL" for a download that fails.
    QTest::addColumn<QByteArray>("metar");
    QTest::addColumn<QByteArray>("taf");
    QTest::addColumn<QString>("panel");
    const auto row = [](const char* name, const QByteArray& metar, const QByteArray& taf,
                        const QString& panel) { QTest::newRow(name) << metar << taf << panel; };
    const QString notUtf8 = QStringLiteral("(No report: it is not UTF-8 text.)");
    row("both", "LTBA 141220Z", "TAF LTBA", "METAR:\nLTBA 141220Z\nTAF:\nTAF LTBA");
    row("trailing line breaks", "2024/05/14 12:20\nLTBA 141220Z\n", "TAF LTBA\n  BECMG\n",
        "METAR:\n2024/05/14 12:20\nLTBA 141220Z\n\nTAF:\nTAF LTBA\n  BECMG\n");
    row("METAR download fails", "FAIL", "<b>TAF</b>",
        "METAR:\n(No report: transfer closed with 1 bytes remaining to read)\nTAF:\n<b>TAF</b>");
    row("UTF-8 beyond ASCII", "R\xc3\xbczg\xc3\xa2r", "T", "METAR:\nRüzgâr\nTAF:\nT");
    row("Latin-1, not UTF-8", "M", "R\xfczg\xe2r", "METAR:\nM\nTAF:\n" + notUtf8);
    row("sequence cut short", "M\xc3", "T", "METAR:\n" + notUtf8 + "\nTAF:\nT");
    row("control characters", QByteArray("M\0\x1b[2J", 6), "T",
        "METAR:\n(No report: it holds control characters, not text.)\nTAF:\nT");
    row("C1 control (CSI)",
        "M\xc2\x9b"
        "2J",
        "T", "METAR:\n(No report: it holds control characters, not text.)\nTAF:\nT");
    row("surrogate", "M", "T\xed\xa0\x80", "METAR:\nM\nTAF:\n" + notUtf8);
    row("over the cap", QByteArray(kWeatherMaxBytes + 1, 'M'), "T",
        "METAR:\n(No report: it is larger than 256 KiB.)\nTAF:\nT");
}

void SetUpTest::weatherPanel() {
    QFETCH(QByteArray, metar);
    QFETCH(QByteArray, taf);
    QFETCH(QString, panel);
    LoopbackServer server;
    for (const auto& [path, bytes] : {std::pair{kMetarPath, metar}, std::pair{kTafPath, taf}}) {
        // A failed download: the connection closes before the body's one byte.
        server.setScript(path, bytes == "FAIL" ? Script::fixed("x").closeAfter(0)
                                               : Script::fixed(bytes.toStdString()));
    }
    ScreenHarness h(nullptr, nullptr, {}, QString::fromStdString(server.url("")));
    QCOMPARE(h.screen().metar->toPlainText(), panel);
    QCOMPARE(h.logLines(), QStringList{});
    // Each path as given.
    std::vector<std::string> requests = server.requests();
    std::sort(requests.begin(), requests.end());
    QCOMPARE(requests.size(), std::size_t{2});
    QVERIFY(requests[0].starts_with(std::string("GET ") + kTafPath + " "));
    QVERIFY(requests[1].starts_with(std::string("GET ") + kMetarPath + " "));
}

void SetUpTest::windowIsUsableWhileTheServersTakeTheirTime() {
    // The catalogue comes in slowly, the weather at once: the weather waits
    // for the station list, and a typed address plays meanwhile and stays.
    LoopbackServer site;
    site.setScript(kCataloguePath,
                   Script::fixed(R"([{"a":"Tower","d":"http://t/1"}])").paced(15, 1));
    site.setScript(kMetarPath, Script::fixed("M"));
    site.setScript(kTafPath, Script::fixed("T"));
    const QString url = QString::fromStdString(site.url(""));
    ScreenHarness h(nullptr, nullptr, url, url, false);
    h.server.setScript("/live.mp3", liveStation());
    OrventoViewController& screen = h.screen();
    const QString placeholder = screen.metar->toPlainText();
    QTest::keyClicks(screen.textField, h.url("/live.mp3"));
    QTest::keyClick(screen.textField, Qt::Key_Return);
    QTRY_COMPARE(h.arrivals(), 2);
    QCOMPARE(screen.metar->toPlainText(), placeholder);
    QTRY_COMPARE_WITH_TIMEOUT(h.status(), liveText(), 40000);
    QVERIFY(h.setUp());
    QCOMPARE(screen.metar->toPlainText(), QStringLiteral("METAR:\nM\nTAF:\nT"));
    QCOMPARE(screen.tableData1(), QStringList{"Tower"});
    QCOMPARE(screen.textField->text(), h.url("/live.mp3"));
    QCOMPARE(h.logLines().filter(QStringLiteral("adi=")), QStringList{"adi=Tower,url=http://t/1"});
    QCOMPARE(h.status(), liveText());
}

void SetUpTest::pickerChoosesAStation() {
    LoopbackServer site;
    site.setScript(kCataloguePath, Script::fixed(R"([{"a":"Tower","d":"http://127.0.0.1:1/t"},)"
                                                 R"({"a":"Tower","d":"http://127.0.0.1:1/<b>"},)"
                                                 R"({"a":"Ground","d":"tower"}])"));
    ScreenHarness h(nullptr, nullptr, QString::fromStdString(site.url("")), {});
    OrventoViewController& screen = h.screen();
    QListView* picker = screen.picker();
    QCOMPARE(screen.numberOfComponentsInPickerView(picker), 1);
    QCOMPARE(screen.pickerViewNumberOfRowsInComponent(picker, 0), 3);
    QCOMPARE(screen.pickerViewTitleForRow(picker, 2, 0), QStringLiteral("Ground"));

    // The select control shows the picker and hides it again, fields untouched.
    QTest::mouseClick(screen.selectButton, Qt::LeftButton);
    QVERIFY(picker->isVisible());
    QCOMPARE(picker->model()->index(1, 0).data(Qt::ToolTipRole).toString(),
             QStringLiteral("<p>http://127.0.0.1:1/&lt;b&gt;</p>"));
    QTest::mouseClick(screen.selectButton, Qt::LeftButton);
    QVERIFY(picker->isHidden());

    QTest::mouseClick(screen.selectButton, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), picker);
    QCOMPARE(picker->currentIndex().row(), 0);  // at the station in the fields
    const QRect row = picker->visualRect(picker->model()->index(2, 0));
    QTest::mouseClick(picker->viewport(), Qt::LeftButton, {}, row.center());
    QVERIFY(picker->isHidden());
    QCOMPARE(screen.textField->text(), QStringLiteral("tower"));
    QCOMPARE(screen.myTextField2()->text(), QStringLiteral("Ground"));

    // With the keys: the next station up, and Return on the button plays it.
    QTest::mouseClick(screen.selectButton, Qt::LeftButton);
    QTest::keyClick(picker, Qt::Key_Up);
    QTest::keyClick(picker, Qt::Key_Return);
    QVERIFY(picker->isHidden());
    QCOMPARE(QApplication::focusWidget(), screen.button);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(h.logLines().filter(QRegularExpression(QStringLiteral("^(count|ppp);"))),
             (QStringList{"count;3", "count;3", "count;3", "ppp;2", "count;3", "ppp;1"}));
    QCOMPARE(h.logLines().filter(QStringLiteral("txt:")),
             QStringList{"txt:http://127.0.0.1:1/<b>"});
    QTRY_COMPARE(h.controller->playState(), PlaybackController::PlayState::Idle);

    // Escape closes the picker without choosing; a different address typed
    // leaves the station's name behind.
    QTest::mouseClick(screen.selectButton, Qt::LeftButton);
    QTest::keyClick(picker, Qt::Key_Up);
    QTest::keyClick(picker, Qt::Key_Escape);
    QVERIFY(picker->isHidden());
    QCOMPARE(screen.myTextField2()->text(), QStringLiteral("Tower"));
    QTest::keyClick(screen.textField, Qt::Key_End);
    QTest::keyClick(screen.textField, Qt::Key_Backspace);
    QCOMPARE(screen.myTextField2()->text(), QString());
}

}  // namespace orvento::test

QTEST_MAIN(orvento::test::SetUpTest)
#include "SetUpTest.moc"
