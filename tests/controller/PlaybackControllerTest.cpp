// The playback controller over the real engine against loopback stations: the
// status line at each ending, reports of a player replaced since, a stop the
// engine ignored, the station a press plays, the listening time's threading
// and count, and what reaches the log.
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <thread>

#include "controller/StationListModel.h"
#include "controller/StatusTexts.h"
#include "tests/controller/ControllerHarness.h"

namespace orvento::test {
namespace {

using loopback::Script;
using State = PlaybackController::PlayState;

// A station that plays about 3 s of audio, then ends.
Script shortStation() {
    return liveStation().repeated(12000).withStatusLine("HTTP/1.1 200 OK");
}

bool waitFor(const PlaybackController& controller, State state, int ms = 15000) {
    return QTest::qWaitFor([&] { return controller.playState() == state; }, ms);
}

}  // namespace

class PlaybackControllerTest : public QObject {
    Q_OBJECT

  private slots:
    void endingSaysWhatHappened_data();
    void endingSaysWhatHappened();
    void reportsOfAReplacedPlayerChangeNothing();
    void stopTheEngineIgnoredDoesNotCount();
    void nameBelongsToItsUrl();
    void timerCallsTakeEffectInCallOrder_data();
    void timerCallsTakeEffectInCallOrder();
    void countFollowsRealTimeWhileTheMainThreadIsBusy();
    void logLinesStayOneLineAndShort_data();
    void logLinesStayOneLineAndShort();
};

void PlaybackControllerTest::endingSaysWhatHappened_data() {
    // The address ("%1": the station server; "%2": its host and port), what
    // /s sends (live, short, 404, or nothing), the status line at the end and
    // the "txt:" line's text (none: not checked).
    QTest::addColumn<QStringList>("row");
    QTest::addColumn<bool>("stopPlaying");
    const QString opened = QStringLiteral("The stream could not be opened: ");
    const QString tooLong = QString(PlaybackController::kAddressLengthLimit, QLatin1Char('a'));
    const auto row = [](const char* name, const QStringList& row, bool stop = false) {
        QTest::newRow(name) << row << stop;
    };
    row("an error page, never played",
        {"%1/s", "404", opened + "the server answered \"HTTP/1.1 404 Not Found\"", "%1/s"});
    row("empty", {"", "", "Type a stream address first.", ""});
    row("no URL", {"tower <b>one</b>", "", "\u201ctower <b>one</b>\u201d is not a stream address.",
                   "tower <b>one</b>"});
    row("a password, not played",
        {"ftp://pilot:secret@127.0.0.1/live.mp3", "",
         opened + "Only http and https addresses can be played: ftp://pilot:***@127.0.0.1/live.mp3",
         "ftp://pilot:***@127.0.0.1/live.mp3"});
    row("played to its end", {"%1/s", "short", "Playback ended.", "%1/s"});
    row("stopped while playing",
        {"http://pilot:secret@%2/s", "live", "Stopped.", "http://pilot:***@%2/s"}, true);
    row("longer than the address field",
        {"%1/s?" + tooLong, "live", addressTooLongText(PlaybackController::kAddressLengthLimit),
         ""});
}

void PlaybackControllerTest::endingSaysWhatHappened() {
    QFETCH(QStringList, row);
    QFETCH(bool, stopPlaying);
    ControllerHarness h;
    h.server.setScript("/s", row[1] == "404"     ? Script::notFound()
                             : row[1] == "short" ? shortStation()
                                                 : liveStation());
    const QString server = h.url("");
    const auto filled = [&server](QString s) {
        return s.replace(QStringLiteral("%1"), server).replace(QStringLiteral("%2"), server.mid(7));
    };
    PlaybackController& c = *h.controller;
    QSignalSpy states(&c, &PlaybackController::playStateChanged);
    h.play(filled(row[0]));
    if (stopPlaying) {
        QVERIFY(waitFor(c, State::Playing));
        QCOMPARE(c.statusText(), playingText());
        c.press();
    }
    QVERIFY(waitFor(c, State::Idle));
    QCOMPARE(c.statusText(), filled(row[2]));
    if (!row[3].isEmpty()) {
        QCOMPARE(h.logLines().filter(QStringLiteral("txt:")).first(), "txt:" + filled(row[3]));
    }
    // A refused address starts nothing.
    QCOMPARE(states.isEmpty(), c.attempts() == 0);
    QCOMPARE(h.server.connectionsAccepted() > 0, !row[1].isEmpty() && c.attempts() > 0);
}

void PlaybackControllerTest::reportsOfAReplacedPlayerChangeNothing() {
    ControllerHarness h;
    h.server.setScript("/never", Script::silent());
    h.server.setScript("/live", liveStation());
    PlaybackController& c = *h.controller;
    h.play(h.url("/never"));
    QVERIFY(h.server.waitUntil([&] { return h.server.connectionsOpen() == 1; }));
    QSignalSpy ended(&c, &PlaybackController::reportedEnded);
    // Stopped before its queue ran: it reports playing and not playing inside
    // stop(), posted; the next press, before they run, starts the next player.
    c.press();
    h.play(h.url("/live"));
    QCOMPARE(c.playState(), State::Loading);
    QVERIFY(ended.wait(5000));
    QCOMPARE(c.playState(), State::Loading);
    QCOMPARE(c.statusText(), connectingText());
    QCOMPARE(c.stationOn().url, h.url("/live"));
    QVERIFY(waitFor(c, State::Playing));
    c.press();
    QVERIFY(waitFor(c, State::Idle));
    QCOMPARE(c.attempts(), quint64{2});
}

// Depends on the engine ignoring a stop that comes before its stream opened.
void PlaybackControllerTest::stopTheEngineIgnoredDoesNotCount() {
    auto platform = std::make_shared<GatedPlatform>();
    ControllerHarness h(platform);
    h.server.setScript("/s", shortStation());
    PlaybackController& c = *h.controller;
    platform->beforeOpening.close();
    h.play(h.url("/s"));
    QTRY_COMPARE_WITH_TIMEOUT(platform->beforeOpening.waiting(), 1, 5000);
    c.press();
    QCOMPARE(c.playState(), State::Stopping);
    platform->beforeOpening.open();
    QVERIFY(waitFor(c, State::Playing));
    QVERIFY(waitFor(c, State::Idle));
    QCOMPARE(c.statusText(), QStringLiteral("Playback ended."));
}

void PlaybackControllerTest::nameBelongsToItsUrl() {
    PlaybackController c;
    QSignalSpy changed(&c, &PlaybackController::selectedStationChanged);
    const Station tower{QStringLiteral("Tower"), QStringLiteral("http://h/t")};
    c.chooseStation(tower);
    c.setAddressText(tower.url);  // the field showing it
    QCOMPARE(c.selectedStation(), tower);
    c.setAddressText(QStringLiteral("http://h/t2"));
    QCOMPARE(c.selectedStation(), (Station{{}, QStringLiteral("http://h/t2")}));
    c.setAddressText(tower.url);
    QCOMPARE(c.selectedStation().name, QString());
    QCOMPARE(changed.size(), 3);
    QVERIFY(c.canPlay());
    c.setAddressText(QStringLiteral(" "));
    QVERIFY(!c.canPlay());

    // The list the stations are chosen from.
    StationListModel model;
    model.setStations({tower, {QStringLiteral("Ground"), QStringLiteral("http://h/g")}});
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.rowCount(model.index(0)), 0);
    QCOMPARE(model.index(1).data().toString(), QStringLiteral("Ground"));
    QCOMPARE(model.index(1).data(StationListModel::UrlRole).toString(),
             QStringLiteral("http://h/g"));
    QCOMPARE(model.urls(), (QStringList{tower.url, QStringLiteral("http://h/g")}));
}

void PlaybackControllerTest::timerCallsTakeEffectInCallOrder_data() {
    // startTimer (+) and stopTimer (-) on another thread, "|", then on the main one.
    QTest::addColumn<QString>("calls");
    QTest::addColumn<bool>("running");
    QTest::newRow("start elsewhere") << "+|" << true;
    QTest::newRow("start then stop elsewhere") << "+-|" << false;
    QTest::newRow("start elsewhere, stop on main") << "+|-" << false;
    QTest::newRow("stop elsewhere, start on main") << "-|+" << true;
    QTest::newRow("start, stop, start elsewhere") << "+-+|" << true;
    QTest::newRow("start twice, stop once") << "+|+-" << false;
}

void PlaybackControllerTest::timerCallsTakeEffectInCallOrder() {
    QFETCH(QString, calls);
    QFETCH(bool, running);
    PlaybackController c;
    const auto call = [&c](const QString& calls) {
        for (const QChar what : calls) {
            what == QLatin1Char('+') ? c.startTimer() : c.stopTimer();
        }
    };
    std::thread([&] { call(calls.section(QLatin1Char('|'), 0, 0)); }).join();
    call(calls.section(QLatin1Char('|'), 1));
    QCoreApplication::processEvents();
    QCOMPARE(c.listeningTimeRunning(), running);
}

void PlaybackControllerTest::countFollowsRealTimeWhileTheMainThreadIsBusy() {
    PlaybackController c;
    QSignalSpy shown(&c, &PlaybackController::listeningTimeChanged);
    c.startTimer();
    QTRY_VERIFY(c.listeningTimeRunning());
    // The main thread is busy for 1.3 s: hardly a tick is delivered, yet the
    // count follows the time that passed.
    const auto busyUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(1300);
    while (std::chrono::steady_clock::now() < busyUntil) {
    }
    QVERIFY(shown.wait(500));
    QVERIFY(c.listenedSeconds() >= 1.3);
    QCOMPARE(elapsedTimeText(c.listenedSeconds()), QStringLiteral("00:00:01"));
    QCOMPARE(elapsedTimeText(360000.0), QStringLiteral("100:00:00"));
    QCOMPARE(elapsedTimeText(3599.9), QStringLiteral("00:59:59"));
}

void PlaybackControllerTest::logLinesStayOneLineAndShort_data() {
    QTest::addColumn<QStringList>("textAndLine");
    const QChar e(u'\u00e9');  // two bytes of UTF-8
    QTest::newRow("a forged line") << QStringList{"a\nb\r\x01\t\x7f", "a\\nb\\r\\x01\\t\\x7f"};
    QTest::newRow("NUL") << QStringList{QString(QChar(0)) + "x", "\\x00x"};
    QTest::newRow("at the limit") << QStringList{QString(1024, e).left(512), QString(512, e)};
    QTest::newRow("over it, cut at a character")
        << QStringList{"a" + QString(600, e), "a" + QString(511, e) + "...[cut: 1201 bytes]"};
}

void PlaybackControllerTest::logLinesStayOneLineAndShort() {
    QFETCH(QStringList, textAndLine);
    QStringList lines;
    writeLogLine([&lines](std::string_view t) { lines.append(QString::fromUtf8(t)); },
                 logField(textAndLine[0]).toStdString());
    QCOMPARE(lines, QStringList{textAndLine[1]});
}

}  // namespace orvento::test

QTEST_GUILESS_MAIN(orvento::test::PlaybackControllerTest)
#include "PlaybackControllerTest.moc"
