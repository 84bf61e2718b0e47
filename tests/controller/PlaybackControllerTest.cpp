// The playback controller over the real engine against loopback stations: the
// status line and the log at each ending, reports of a player replaced since,
// and the listening time's threading and count.
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <cmath>
#include <thread>

#include "controller/StatusTexts.h"
#include "tests/controller/ControllerHarness.h"

namespace orvento::test {
namespace {

using loopback::Script;
using State = PlaybackController::PlayState;

bool waitFor(const PlaybackController& controller, State state) {
    return QTest::qWaitFor([&] { return controller.playState() == state; }, 15000);
}

void play(PlaybackController& controller, const QString& address) {
    controller.setAddressText(address);
    controller.press();
}

}  // namespace

class PlaybackControllerTest : public QObject {
    Q_OBJECT

  private slots:
    void endingSaysWhatHappened_data();
    void endingSaysWhatHappened();
    void reportsOfAReplacedPlayerChangeNothing();
    void stopPressedWhileThePlayingReportIsOnItsWay();
    void timerCallsTakeEffectInCallOrder_data();
    void timerCallsTakeEffectInCallOrder();
    void countFollowsRealTimeWhileTheMainThreadIsBusy();
    void tickComesOnlyWhenTheShownTimeChanges();
    void elapsedTimeRoundsToTheNearestSecond_data();
    void elapsedTimeRoundsToTheNearestSecond();
};

void PlaybackControllerTest::endingSaysWhatHappened_data() {
    // The address ("%1": the station server; "%2": its host and port), what
    // /s sends (live, short: 3 s of audio, or a 404 page), the status line at
    // the end, the "txt:" line's text (none: not checked) and the start of
    // the request the server read (none: not checked).
    QTest::addColumn<QStringList>("row");
    QTest::addColumn<QString>("stop");  // "playing": once it plays; "early": before it opens
    const QString opened = QStringLiteral("The stream could not be opened: ");
    const QString notFound = opened + "the server answered \"HTTP/1.1 404 Not Found\"";
    const QString tooLong = QString(PlaybackController::kAddressLengthLimit, QLatin1Char('a'));
    const auto row = [](const char* name, const QStringList& row, const char* stop = "") {
        QTest::newRow(name) << row << QString::fromLatin1(stop);
    };
    row("an error page, never played", {"%1/s", "404", notFound, "%1/s"});
    row("empty", {"", "", "Type a stream address first.", ""});
    const QString noUrl = "<b>" + QString(300, QLatin1Char('x'));
    row("no URL, cut",
        {noUrl, "", "\u201c" + noUrl.left(200) + "\u2026\u201d is not a stream address.", noUrl});
    row("a password, not played",
        {"ftp://pilot:secret@127.0.0.1/live.mp3", "",
         opened + "Only http and https addresses can be played: ftp://pilot:***@127.0.0.1/live.mp3",
         "ftp://pilot:***@127.0.0.1/live.mp3"});
    row("played to its end", {"%1/s", "short", "Playback ended.", "%1/s"});
    row("stopped while playing",
        {"http://pilot:secret@%2/s", "live", "Stopped.", "http://pilot:***@%2/s"}, "playing");
    row("stopped before the stream opened", {"%1/s", "short", "Stopped.", ""}, "early");
    row("longer than the address field",
        {"%1/s?" + tooLong, "live", addressTooLongText(tooLong.size()), ""});
    // Spaces, non-ASCII text, "%", "%41" (kept) and "#"; delimiters kept.
    row("escaped", {"%1/İstanbul kule/100%/%41#b;p?q=1&r=$,+", "404", notFound, "",
                    "GET /%C4%B0stanbul%20kule/100%25/%41%23b;p?q=1&r=$,+ HTTP/1.1"});
}

void PlaybackControllerTest::endingSaysWhatHappened() {
    const QString opened = QStringLiteral("The stream could not be opened: ");
    QFETCH(QStringList, row);
    QFETCH(QString, stop);
    auto platform = std::make_shared<GatedServices>();
    ControllerHarness h(platform);
    const QString& script = row[1];
    h.server.setScript("/s", script == "404"     ? Script::notFound()
                             : script == "short" ? liveStation(12000)
                                                 : liveStation());
    const QString server = h.url("");
    const auto filled = [&server](QString s) {
        return s.replace(QStringLiteral("%1"), server).replace(QStringLiteral("%2"), server.mid(7));
    };
    PlaybackController& c = *h.controller;
    c.setReconnectWhenDropped(false);
    QSignalSpy states(&c, &PlaybackController::playStateChanged);
    if (stop == "early") {
        platform->beforeOpening.close();
    }
    play(c, filled(row[0]));
    if (stop == "early") {
        QTRY_COMPARE_WITH_TIMEOUT(platform->beforeOpening.waiting(), 1, 5000);
        c.press();
        QCOMPARE(c.playState(), State::Stopping);
        platform->beforeOpening.open();
    }
    if (stop == "playing") {
        QVERIFY(waitFor(c, State::Playing));
        QCOMPARE(c.statusText(), playingText());
        c.press();
    }
    QVERIFY(waitFor(c, State::Idle));
    QCOMPARE(c.statusText(), filled(row[2]));
    if (row[2].startsWith(opened)) {
        QCOMPARE(opened + c.failureCause(), c.statusText());
    }
    if (!row[3].isEmpty()) {
        QCOMPARE(h.logLines().filter(QStringLiteral("txt:")).first(), "txt:" + filled(row[3]));
    }
    if (row.size() > 4) {
        QVERIFY(QString::fromStdString(h.server.requests().at(0)).startsWith(row[4]));
    }
    // A refused address starts nothing.
    QCOMPARE(states.isEmpty(), c.attempts() == 0);
    QCOMPARE(h.server.connectionsAccepted() > 0,
             !script.isEmpty() && c.attempts() > 0 && stop != "early");
}

void PlaybackControllerTest::reportsOfAReplacedPlayerChangeNothing() {
    ControllerHarness h;
    h.server.setScript("/never", Script::silent());
    h.server.setScript("/live", liveStation());
    PlaybackController& c = *h.controller;
    play(c, h.url("/never"));
    QVERIFY(h.server.waitUntil([&] { return h.server.connectionsOpen() == 1; }));
    QSignalSpy ended(&c, &PlaybackController::reportedEnded);
    // Stopped before its queue ran: it reports playing and not playing inside
    // stop(), posted; the next press, before they run, starts the next player.
    c.press();
    play(c, h.url("/live"));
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

// The queue's running report is posted, the user presses stop before it
// runs, and it runs while the player is still held (its stopped report held
// back): the stop is no drop, and ends in Idle with "Stopped.".
void PlaybackControllerTest::stopPressedWhileThePlayingReportIsOnItsWay() {
    auto platform = std::make_shared<GatedServices>();
    ControllerHarness h(platform);
    h.server.setScript("/live", liveStation());
    PlaybackController& c = *h.controller;
    QVERIFY(c.reconnectWhenDropped());
    platform->beforeStoppedReport.close();
    play(c, h.url("/live"));
    // No event runs on this thread meanwhile: the report stays posted.
    QVERIFY(platform->waitForRunningReports(1, std::chrono::seconds(15)));
    QCOMPARE(c.playState(), State::Loading);
    c.press();
    QCOMPARE(c.playState(), State::Stopping);
    QSignalSpy playing(&c, &PlaybackController::reportedPlaying);
    QSignalSpy ended(&c, &PlaybackController::reportedEnded);
    QVERIFY(playing.wait(5000));
    QCOMPARE(c.playState(), State::Stopping);
    QVERIFY(ended.isEmpty());
    platform->beforeStoppedReport.open();
    QVERIFY(ended.wait(5000));
    QCOMPARE(c.playState(), State::Idle);
    QCOMPARE(c.statusText(), QStringLiteral("Stopped."));
    QVERIFY(!c.reconnecting());
    QCOMPARE(c.attempts(), quint64{1});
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
}

void PlaybackControllerTest::tickComesOnlyWhenTheShownTimeChanges() {
    PlaybackController c;
    QList<double> shown;
    connect(&c, &PlaybackController::listeningTimeChanged, &c,
            [&shown](double seconds) { shown.append(seconds); });
    c.startTimer();
    QTRY_VERIFY(c.listeningTimeRunning());
    QTest::qWait(2800);
    c.stopTimer();
    QTRY_VERIFY(!c.listeningTimeRunning());
    // The shown time went 0, 1, 2, 3: a tick for each change (and the
    // stop's), each a new text, within a tick of the half second it passed.
    QVERIFY2(shown.size() >= 3 && shown.size() <= 5, qPrintable(QString::number(shown.size())));
    for (qsizetype i = 1; i + 1 < shown.size(); ++i) {
        QVERIFY2(elapsedTimeText(shown[i]) != elapsedTimeText(shown[i - 1]),
                 qPrintable(elapsedTimeText(shown[i])));
        const double past = shown[i] - std::floor(shown[i] - 0.5) - 0.5;
        QVERIFY2(past < 0.35, qPrintable(QString::number(shown[i])));
    }
}

void PlaybackControllerTest::elapsedTimeRoundsToTheNearestSecond_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing yet") << 0.0 << QStringLiteral("00:00:00");
    QTest::newRow("0.1 s") << 0.1 << QStringLiteral("00:00:00");
    QTest::newRow("an exact half goes to the even 0") << 0.5 << QStringLiteral("00:00:00");
    QTest::newRow("0.6 s") << 0.6 << QStringLiteral("00:00:01");
    QTest::newRow("an exact half goes to the even 4") << 4.5 << QStringLiteral("00:00:04");
    QTest::newRow("4.6 s") << 4.6 << QStringLiteral("00:00:05");
    QTest::newRow("59.4 s") << 59.4 << QStringLiteral("00:00:59");
    QTest::newRow("59.5 s carries, never 60") << 59.5 << QStringLiteral("00:01:00");
    QTest::newRow("119.6 s") << 119.6 << QStringLiteral("00:02:00");
    QTest::newRow("3599.6 s carries into the hour") << 3599.6 << QStringLiteral("01:00:00");
    QTest::newRow("3599.4 s") << 3599.4 << QStringLiteral("00:59:59");
    QTest::newRow("hours grow past two digits") << 360000.0 << QStringLiteral("100:00:00");
    QTest::newRow("a clock that went back") << -3.0 << QStringLiteral("00:00:00");
}

void PlaybackControllerTest::elapsedTimeRoundsToTheNearestSecond() {
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(elapsedTimeText(seconds), text);
}

}  // namespace orvento::test

QTEST_GUILESS_MAIN(orvento::test::PlaybackControllerTest)
#include "PlaybackControllerTest.moc"
