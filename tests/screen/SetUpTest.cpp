// The screen's set-up over real HTTP from loopback servers: the station
// lists from the catalogue, whatever shape it has, and what the log says of
// it; the weather panel and why a report is missing; a window usable while
// the servers take their time; the station picker with mouse and keyboard.
#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "controller/StationCatalogue.h"
#include "controller/WeatherReport.h"
#include "tests/screen/ScreenHarness.h"

namespace orvento::test {
namespace {

using loopback::LoopbackServer;
using loopback::Script;

// A screen set up from the given servers (empty: none), logging into `lines`.
struct BareScreen {
    BareScreen(const QString& catalogueServer, const QString& weatherServer) {
        ScreenServices services;
        services.catalogueBaseUrl = catalogueServer;
        services.weatherBaseUrl = weatherServer;
        services.log = [this](std::string_view text) { lines.append(QString::fromUtf8(text)); };
        controller = std::make_unique<PlaybackController>(PelorinServices{}, services.log);
        screen = std::make_unique<OrventoViewController>(*controller, stations, services);
        screen->viewDidLoad();
    }
    bool setUp() {
        return QTest::qWaitFor(
            [this] { return screen->metar->toPlainText().startsWith(QStringLiteral("METAR:")); },
            15000);
    }
    QStringList linesStartingWith(const char* prefix) const {
        return lines.filter(QRegularExpression(QLatin1Char('^') + QLatin1String(prefix)));
    }
    QStringList lines;
    std::unique_ptr<PlaybackController> controller;
    StationListModel stations;
    std::unique_ptr<OrventoViewController> screen;
};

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
    using enum CatalogueOutcome;
    const auto skipped = [](int element, const char* why) {
        return QStringLiteral("catalogue: catalogue element %1 skipped: %2")
            .arg(element)
            .arg(QLatin1String(why));
    };

    QTest::newRow("one station") << QByteArray(R"([{"a":"Tower","d":"http://t/1"}])")
                                 << QStringList{"Tower"} << QStringList{"http://t/1"}
                                 << QStringList{"adi=Tower,url=http://t/1"} << loaded;
    QTest::newRow("same names kept, in order, other members ignored")
        << QByteArray(R"([{"a":"X","d":"u1","f":118.1},{"a":"X","d":"u2"},{"a":"Y","d":"u1"}])")
        << QStringList{"X", "X", "Y"} << QStringList{"u1", "u2", "u1"}
        << QStringList{"adi=X,url=u1", "adi=X,url=u2", "adi=Y,url=u1"} << loaded;
    QTest::newRow("a forged log line, a password")
        << QByteArray(R"([{"a":"T\nevil","d":"http://u:pw@t/1"}])") << QStringList{"T\nevil"}
        << QStringList{"http://u:pw@t/1"} << QStringList{"adi=T\\nevil,url=http://u:***@t/1"}
        << loaded;
    QTest::newRow("empty array") << QByteArray("[]") << QStringList{} << QStringList{}
                                 << QStringList{} << empty;
    QTest::newRow("unusable elements skipped, the others kept")
        << QByteArray(R"([1,"s",null,[],{"a":"A"},{"d":"u"},{"a":5,"d":"u"},{"a":"B","d":"u2"}])")
        << QStringList{"B"} << QStringList{"u2"}
        << QStringList{skipped(0, "not an object"),   skipped(1, "not an object"),
                       skipped(2, "not an object"),   skipped(3, "not an object"),
                       skipped(4, "no string \"d\""), skipped(5, "no string \"a\""),
                       skipped(6, "no string \"a\""), "adi=B,url=u2"}
        << loaded;
    QTest::newRow("an object, not an array")
        << QByteArray(R"({"a":"A","d":"u"})") << QStringList{} << QStringList{}
        << QStringList{"catalogue: the catalogue is a JSON object, not an array"} << unreadable;
    QTest::newRow("an error page")
        << QByteArray("<html>Not Found</html>") << QStringList{} << QStringList{}
        << QStringList{"catalogue: the catalogue is not JSON: illegal value"} << unreadable;
    QTest::newRow("exactly the cap")
        << paddedCatalogue(kCatalogueMaxBytes) << QStringList{"Big"} << QStringList{"http://b/1"}
        << QStringList{"adi=Big,url=http://b/1"} << loaded;
    const QStringList cause{"catalogue: http://pilot:***@127.0.0.1:"};
    QTest::newRow("over the cap") << paddedCatalogue(kCatalogueMaxBytes + 1) << QStringList{}
                                  << QStringList{} << cause << tooLarge;
    QTest::newRow("no server") << QByteArray() << QStringList{} << QStringList{} << cause << failed;
    QByteArray many = "[";
    QStringList names;
    QStringList urls;
    QStringList adi;
    for (qsizetype i = 0; i <= OrventoViewController::kLoggedStationsLimit; ++i) {
        many += QStringLiteral(R"(%1{"a":"S","d":"u%2"})").arg(i == 0 ? "" : ",").arg(i).toUtf8();
        names.append(QStringLiteral("S"));
        urls.append(QStringLiteral("u%1").arg(i));
        adi.append(QStringLiteral("adi=S,url=u%1").arg(i));
    }
    adi.last() = QStringLiteral("adi: 1 more stations, not logged");
    QTest::newRow("more stations than are logged") << many + "]" << names << urls << adi << loaded;
}

void SetUpTest::catalogueFillsTheStationLists() {
    QFETCH(QByteArray, body);
    QFETCH(QStringList, names);
    QFETCH(QStringList, urls);
    QFETCH(QStringList, logged);
    QFETCH(CatalogueOutcome, outcome);
    auto server = std::make_unique<LoopbackServer>();
    const QString serverName = QStringLiteral("127.0.0.1:%1").arg(server->port());
    server->setScript(kCataloguePath, Script::fixed(body.toStdString()));
    if (body.isEmpty()) {
        server.reset();  // the port refuses connections now
    }
    BareScreen s(QStringLiteral("http://pilot:secret@") + serverName, {});
    OrventoViewController& screen = *s.screen;
    QVERIFY(s.setUp());

    QCOMPARE(screen.tableData1(), names);
    QCOMPARE(screen.tableData2(), urls);
    const QStringList lines = s.linesStartingWith("(adi|catalogue: )");
    QCOMPARE(lines.size(), logged.size());
    for (qsizetype i = 0; i < logged.size(); ++i) {
        QVERIFY2(lines[i].startsWith(logged[i]), qPrintable(lines[i]));
    }
    // The first station is in the fields; without one they stay empty.
    QCOMPARE(screen.textField->text(), urls.value(0));
    QCOMPARE(screen.myTextField2()->text(), names.value(0));
    QCOMPARE(screen.selectButton->isEnabled(), !names.isEmpty());
    QCOMPARE(screen.statusLabel->text(), catalogueText(outcome, "pilot:***@" + serverName));
    QVERIFY(screen.picker()->isHidden());
}

void SetUpTest::weatherPanel_data() {
    // A report: its bytes, or "FAIL" for a download that fails.
    QTest::addColumn<QByteArray>("metar");
    QTest::addColumn<QByteArray>("taf");
    QTest::addColumn<QString>("panel");
    const QByteArray fail = "FAIL";
    QTest::newRow("both") << QByteArray("LTBA 141220Z") << QByteArray("TAF LTBA")
                          << "METAR:\nLTBA 141220Z\nTAF:\nTAF LTBA";
    QTest::newRow("trailing line breaks")
        << QByteArray("2024/05/14 12:20\nLTBA 141220Z\n") << QByteArray("TAF LTBA\n  BECMG\n")
        << "METAR:\n2024/05/14 12:20\nLTBA 141220Z\n\nTAF:\nTAF LTBA\n  BECMG\n";
    QTest::newRow("METAR download fails")
        << fail << QByteArray("<b>TAF</b>")
        << "METAR:\n(No report: transfer closed with 1 bytes remaining to read)\nTAF:\n<b>TAF</b>";
    QTest::newRow("UTF-8 beyond ASCII")
        << QByteArray("R\xc3\xbczg\xc3\xa2r") << QByteArray("T") << "METAR:\nRüzgâr\nTAF:\nT";
    QTest::newRow("Latin-1, not UTF-8") << QByteArray("M") << QByteArray("R\xfczg\xe2r")
                                        << "METAR:\nM\nTAF:\n(No report: it is not UTF-8 text.)";
    QTest::newRow("sequence cut short") << QByteArray("M\xc3") << QByteArray("T")
                                        << "METAR:\n(No report: it is not UTF-8 text.)\nTAF:\nT";
    QTest::newRow("control characters")
        << QByteArray("M\0\x1b[2J", 6) << QByteArray("T")
        << "METAR:\n(No report: it holds control characters, not text.)\nTAF:\nT";
    QTest::newRow("over the cap") << QByteArray(kWeatherMaxBytes + 1, 'M') << QByteArray("T")
                                  << "METAR:\n(No report: it is larger than 256 KiB.)\nTAF:\nT";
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
    BareScreen s({}, QString::fromStdString(server.url("")));
    QVERIFY(s.setUp());
    QCOMPARE(s.screen->metar->toPlainText(), panel);
    QCOMPARE(s.lines, QStringList{});
    // Each path as given.
    const std::vector<std::string> requests = server.requests();
    QCOMPARE(requests.size(), std::size_t{2});
    for (const char* path : {kMetarPath, kTafPath}) {
        QCOMPARE(std::count_if(requests.begin(), requests.end(),
                               [path](const std::string& request) {
                                   return request.starts_with(std::string("GET ") + path + " ");
                               }),
                 1);
    }
}

void SetUpTest::windowIsUsableWhileTheServersTakeTheirTime() {
    // The catalogue comes in slowly, the weather at once: the weather waits
    // for the station list, and a typed address plays meanwhile and stays.
    LoopbackServer site;
    site.setScript(kCataloguePath,
                   Script::fixed(R"([{"a":"Tower","d":"http://t/1"}])").paced(25, 1));
    site.setScript(kMetarPath, Script::fixed("M"));
    site.setScript(kTafPath, Script::fixed("T"));
    site.setScript("/live.mp3", liveStation());
    BareScreen s(QString::fromStdString(site.url("")), QString::fromStdString(site.url("")));
    const QString placeholder = s.screen->metar->toPlainText();
    QSignalSpy arrived(s.screen.get(), &OrventoViewController::setUpDownloadArrived);
    QTest::keyClicks(s.screen->textField, QString::fromStdString(site.url("/live.mp3")));
    QTest::keyClick(s.screen->textField, Qt::Key_Return);
    QTRY_COMPARE(arrived.size(), 2);
    QCOMPARE(s.screen->metar->toPlainText(), placeholder);
    QTRY_COMPARE_WITH_TIMEOUT(s.screen->statusLabel->text(), playingText(), 15000);
    QVERIFY(s.setUp());
    QCOMPARE(arrived.size(), 3);
    QCOMPARE(s.screen->metar->toPlainText(), QStringLiteral("METAR:\nM\nTAF:\nT"));
    QCOMPARE(s.screen->tableData1(), QStringList{"Tower"});
    QCOMPARE(s.screen->textField->text(), QString::fromStdString(site.url("/live.mp3")));
    QCOMPARE(s.linesStartingWith("adi="), QStringList{"adi=Tower,url=http://t/1"});
    QCOMPARE(s.screen->statusLabel->text(), playingText());
    s.screen->buttonPressed();
    QTRY_COMPARE(s.controller->playState(), PlaybackController::PlayState::Idle);

    // Servers that never answer: the screen closes at once all the same.
    const loopback::UnansweredPort unanswered;
    auto waiting = std::make_unique<BareScreen>(QString::fromStdString(unanswered.url("")),
                                                QString::fromStdString(unanswered.url("")));
    QElapsedTimer closing;
    closing.start();
    waiting.reset();
    QVERIFY2(closing.elapsed() < 1000, qPrintable(QString::number(closing.elapsed())));
}

void SetUpTest::pickerChoosesAStation() {
    LoopbackServer site;
    site.setScript(kCataloguePath, Script::fixed(R"([{"a":"Tower","d":"http://127.0.0.1:1/t"},)"
                                                 R"({"a":"Tower","d":"http://127.0.0.1:1/<b>"},)"
                                                 R"({"a":"Ground","d":"tower"}])"));
    ScreenHarness h(nullptr, nullptr, QString::fromStdString(site.url("")));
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
