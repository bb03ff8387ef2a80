// Sunavella FM desktop host: composes the application on the GTK/WebKit shell
// and runs it until the listener quits.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/app.h"
#include "app/bench_hooks.h"
#include "app/display_backend.h"
#include "app/main_window_state.h"
#include "app/reconnect_limit.h"
#include "app/recovery.h"
#include "app/station.h"
#include "base/paths.h"
#include "desktop/alarm.h"
#include "desktop/covers.h"
#include "desktop/desktop_player.h"
#include "desktop/desktop_watch.h"
#include "desktop/keep_awake.h"
#include "desktop/listenbrainz_client.h"
#include "desktop/login_item.h"
#include "desktop/reminders.h"
#include "desktop/track_notifications.h"
#include "desktop/tray.h"
#include "desktop/url_opener.h"
#include "page/assets.h"
#include "page/commands.h"
#include "page/fetch.h"
#include "page/os_info.h"
#include "page/page_api.h"
#include "page/store.h"
#include "player/player_snapshot.h"
#include "player/playlist.h"
#include "player/spectrum_look.h"
#include "player/stream_player.h"
#include "shell/bench_echo.h"
#include "shell/gst_chime.h"
#include "shell/gst_stream.h"
#include "shell/gtk_desktop_watch.h"
#include "shell/gtk_mpris.h"
#include "shell/gtk_notifications.h"
#include "shell/gtk_secret_store.h"
#include "shell/gtk_shell.h"
#include "shell/gtk_spectrum_overlay.h"
#include "shell/pixbuf_cover.h"
#include "station_config.h"

using namespace sunavella;

namespace sunavella {
std::string_view window_icon_rgba();  // generated from the icon at build time
}

namespace {

bool env_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::string(v) == value;
}

// How long a start in the tray waits for a tray to show the icon.
constexpr unsigned kTrayWaitMs = 4000;

[[noreturn]] void fail_start(const std::string& prefix, const std::string& why) {
  std::fprintf(stderr, "%s%s\n", prefix.c_str(), why.c_str());
  std::exit(EXIT_FAILURE);
}

}  // namespace

int main() {
  StationAddresses station = built_in_station();
  if (const char* origin = std::getenv("SUNAVELLA_STATION_ORIGIN"); origin && *origin) {
    std::string why;
    auto moved = with_origin(station, origin, &why);
    if (!moved) fail_start("error while running Sunavella FM: ", why);
    station = *moved;
  }

  const auto data_dir = app_data_dir();
  std::string store_error;
  const auto path = store_path(&store_error);
  if (!data_dir || !path) fail_start("", "failed to resolve app data dir");
  // An uncreatable data directory (a read-only home, a file in its place)
  // costs only what is kept there: the store starts empty, nothing is saved.
  if (!store_error.empty()) std::fprintf(stderr, "Sunavella FM: %s; nothing will be saved\n", store_error.c_str());
  Store store = Store::load(*path);
  const auto cache_dir = app_cache_dir();

  const AssetTable assets = embedded_assets();
  const bool automation = env_is("SUNAVELLA_AUTOMATION", "1");
  const std::string csp = content_security_policy(station, automation);
  const std::string meta_csp = content_security_policy_meta(station, automation);

  // The host plays the stream itself where GStreamer can (SUNAVELLA_PLAYER=web
  // leaves it to the web view's media element, as where it cannot).
  GstStream stream(GstStream::Identity{std::string(kProductName), std::string(kIdentifier)});
  const bool host_plays = stream.available() && !env_is("SUNAVELLA_PLAYER", "web");

  GtkShell::Options options;
  options.serve = [assets, csp, meta_csp](std::string_view path) { return serve_asset(assets, path, csp, meta_csp); };
  options.document_start_scripts.push_back(station_script(station));
  if (host_plays) options.document_start_scripts.push_back(host_player_script());
  // Where the host plays, it draws the pages' spectra itself, over the view
  // (SUNAVELLA_NATIVE_SPECTRUM=0 leaves them to the pages' canvases).
  const bool native_spectra = host_plays && !env_is("SUNAVELLA_NATIVE_SPECTRUM", "0");
  if (native_spectra) options.document_start_scripts.push_back(native_spectra_script());
  if (const char* limit = std::getenv("SUNAVELLA_RECONNECT_LIMIT_SECONDS"); limit && *limit) {
    std::string why;
    auto script = reconnect_limit_script(limit, &why);
    if (!script) fail_start("error while running Sunavella FM: ", why);
    options.document_start_scripts.push_back(std::move(*script));
  }
  options.data_dir = *data_dir + "/webkit";
  options.cache_dir = cache_dir ? *cache_dir : std::string();
  options.automation = automation;
  options.app_name = std::string(kProductName);
  // One player per session: a second start brings this one's window back.
  options.application_id = std::string(kIdentifier);
  options.icon_rgba = window_icon_rgba();
  options.display_backends = display_backends([](const char* name) { return std::getenv(name); });
  if (options.icon_rgba.size() != 32 * 32 * 4)
    fail_start("error while running Sunavella FM: ", "no default window icon");
  if (bench::enabled()) {
    options.console_to_stdout = true;
    options.live_counters = true;
    options.save_answer_file = bench::save_answer_file();
    options.document_start_scripts.push_back(bench::page_flag_script());
    options.document_start_scripts.push_back(bench::first_paint_script());
    if (bench::autoplay()) options.document_start_scripts.push_back(bench::play_script());
    if (bench::ipc()) options.document_start_scripts.push_back(bench::ipc_script());
  }

  // The shell calls into the page handler, which needs the shell: bind it late.
  PageApi* page_api = nullptr;
  options.on_page_message = [&page_api](const std::string& label, const nlohmann::json& message, PageReply reply) {
    page_api->handle(label, message, std::move(reply));
  };
  options.open_external = [](const std::string& uri) { open_url(uri); };  // refused ones stay unopened

  GtkShell shell(std::move(options));
  // Links open in the desktop's programs, on the desktop's session bus.
  set_opener_session_bus(GtkShell::desktop_bus_address());
  // Playlists of streams are fetched by the host, bounded: a small text that
  // comes at once or not at all.
  FetchOptions playlist_limits;
  playlist_limits.connect_timeout = std::chrono::milliseconds(5'000);
  playlist_limits.total_timeout = std::chrono::milliseconds(5'000);
  playlist_limits.max_body = kMaxPlaylistBytes;
  playlist_limits.max_redirects = 5;
  FetchClient playlist_fetches(playlist_limits);
  const auto load_playlist = [&playlist_fetches, &shell](const std::string& url,
                                                         std::function<void(PlaylistDocument)> done) {
    playlist_fetches.fetch_document(url, [&shell, done = std::move(done)](FetchedDocument fetched) {
      using P = FetchedDocument::Problem;
      using F = StreamSignal::Failure;
      PlaylistDocument document;
      document.ok = fetched.ok();
      document.body = std::move(fetched.body);
      document.content_type = std::move(fetched.content_type);
      document.url = std::move(fetched.url);
      document.status = static_cast<int>(fetched.status);
      document.message = std::move(fetched.error);
      switch (fetched.problem) {
        case P::None:
          break;
        case P::Address:
          document.failure = F::Unsupported;
          break;
        case P::Http:
          document.failure = F::Http;
          break;
        case P::Redirects:
          document.failure = F::Redirects;
          break;
        case P::TooLarge:
          document.failure = F::NotAudio;
          break;
        case P::Timeout:
        case P::Network:
          document.failure = F::Network;
          break;
      }
      shell.run_on_main([done, document = std::move(document)]() mutable { done(std::move(document)); });
    });
  };
  GtkViewOverlays overlays(shell, env_is("SUNAVELLA_SPECTRUM_STATS", "1"));
  NativeSpectra spectra(overlays, [] { return static_cast<double>(g_get_real_time()) / 1000; });
  StreamPlayer player(shell, stream, load_playlist);
  if (native_spectra) {
    player.set_spectrum_taker({[&spectra] { return spectra.wants_spectrum(); },
                               [&spectra](std::span<const std::uint8_t> bins) { spectra.take(bins); }});
    spectra.on_wants_changed([&player] { player.listening_changed(); });
  }
  // Fetches run on a thread of their own: a slow server holds up nothing else.
  FetchClient fetches;
  CommandServices services{
      [&store](std::string_view key) { return store.get(key); },
      [&store](const std::string& key, std::string value) { return store.set(key, std::move(value)); },
      [&store](std::string_view key) { return store.remove(key); },
      [&fetches](const std::string& url, Reply reply) {
        fetches.fetch(url, [reply = std::move(reply)](FetchResult r) {
          reply(r.ok() ? Answer::of(std::move(*r.value)) : Answer::failure(r.error));
        });
      },
      std::string(platform_name())};
  services.store_update = [&store](std::string_view key, const StoreEdit& edit) { return store.update(key, edit); };
  // The desktop watch is made once the event loop runs.
  std::unique_ptr<DesktopWatch> desktop;
  services.power_saver = [&desktop] { return desktop && desktop->power_saver(); };
  // The host's spectrum goes at half rate while the desktop saves power or
  // the pages draw light.
  bool pages_half_rate = false;
  const auto update_half_rate = [&player, &desktop, &pages_half_rate] {
    player.set_half_rate(pages_half_rate || (desktop && desktop->power_saver()));
  };
  if (host_plays) {
    services.stream_half_rate = [&pages_half_rate, &update_half_rate](bool half) {
      pages_half_rate = half;
      update_half_rate();
    };
  }
  // The liked list shows the cover cache's copy where there is one.
  std::unique_ptr<CoverCache> covers;
  services.cached_cover = [&covers](std::string_view url) -> std::optional<std::string> {
    if (!covers) return std::nullopt;
    const auto path = covers->cached(url);
    if (!path || !path->ends_with(".png")) return std::nullopt;
    gchar* bytes = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(path->c_str(), &bytes, &size, nullptr)) return std::nullopt;
    std::string png(bytes, size);
    g_free(bytes);
    return png;
  };
  // Without these the stream commands answer that the host plays no stream.
  if (host_plays) {
    services.stream_play = [&player](const std::string& url, std::string start) {
      return player.play(url, std::move(start));
    };
    services.stream_status = [&player] { return player.status_json(); };
    services.stream_stop = [&player] { player.stop(); };
    services.stream_volume = [&player](std::string_view level) { return player.set_volume(level); };
    services.stream_fade = [&player](std::string_view level, std::string_view seconds) {
      return player.fade(level, seconds);
    };
  }
  if (native_spectra)
    services.place_spectrum = [&spectra](std::string_view placement) { return spectra.place(placement); };
  // The listens' service comes later, with the desktop's side.
  ListenBrainzService* listens_service = nullptr;
  services.listens_status = [&listens_service] {
    return listens_service ? listens_service->status_json() : std::string();
  };
  services.configure_listens = [&listens_service](std::string_view settings) -> Status {
    if (!listens_service) return std::string("listens are not kept here");
    return listens_service->configure(settings);
  };
  CommandDispatcher commands(shell, std::move(services));
  const LoginItem login_item = LoginItem::for_this_system();
  PageRecovery recovery(shell);
  // The desktop's side of the player (MPRIS, track notifications, the covers
  // for both), set up once the event loop runs.
  MprisPlayer mpris(shell, std::string(kIdentifier));
  std::unique_ptr<GtkMprisService> mpris_service;
  std::unique_ptr<GtkNotificationServer> notification_server;
  std::unique_ptr<TrackNotifier> notifier;
  std::unique_ptr<DesktopPlayer> desktop_player;
  TrayStatus tray_status(shell);
  KeepAwake keep_awake(shell);
  // MPRIS, the tray's play item and the request to stay awake follow the
  // page's snapshots and, where the host plays, the host's own player: the
  // stream belongs to the application, and what it does holds while no page
  // is alive. A pause from the desktop with no page there stops it, and the
  // recovery stops it when nothing takes it up.
  const auto host_stream = [&player] { return HostStream{player.wanted(), player.active(), player.sounding()}; };
  DesktopFollower follower(mpris, tray_status, keep_awake,
                           host_plays ? std::function<HostStream()>(host_stream) : nullptr);
  if (host_plays) {
    player.on_changed([&follower] { follower.host_changed(); });
    mpris.on_stop_sound([&player] { player.stop(); });
    recovery.follow_host_player({host_stream, [&player] { player.stop(); }});
  }
  MainWindowKeeper main_window(shell, *data_dir + "/main-window.json");
  // Listens kept on ListenBrainz, opt-in; the token lives in the desktop's keyring.
  GtkSecretStore secrets{std::string(kIdentifier)};
  ListenBrainzService::Options listen_options{
      std::string(kProductName),
      ListenClient{std::string(kProductName), std::string(kProductName), std::string(kVersion), station.website},
      [&store](std::string_view key) { return store.get(key); },
      [&store](const std::string& key, std::string value) { store.set(key, std::move(value)); }, &secrets};
  if (host_plays) listen_options.host_sounding = [&player] { return player.sounding(); };
  ListenBrainzService listens(shell, std::move(listen_options));
  listens_service = &listens;
  PageApi api(shell, commands,
              PageServices{
                  [&login_item](bool enable) { return enable ? login_item.enable() : login_item.disable(); },
                  [&login_item] { return login_item.is_enabled(); },
                  [](std::string_view url) { return open_url(url); },
                  [] { return os_info().to_json(); },
                  [&](std::string_view snapshot) {
                    // A snapshot that cannot be read leaves what the last one said.
                    if (const auto state = parse_player_snapshot(snapshot)) {
                      recovery.main_state_relayed(*state);
                      follower.page_relayed(*state);
                      listens.snapshot_relayed(*state, snapshot);
                      if (state->start_in_tray) main_window.start_in_tray_changed(*state->start_in_tray);
                    }
                  },
              });
  page_api = &api;
  App app(shell, [&main_window] { main_window.window_hidden(); });
  // The tray's play button and scrolling act as the desktop's media controls do.
  TrayPlayer tray_player{[&mpris] { (void)mpris.call(kMprisPlayer, "PlayPause"); },
                         [&shell](int steps) {
                           shell.emit(kRadioExecuteEvent,
                                      std::string(kCommandStepVolumePrefix) + std::to_string(steps));
                         },
                         [&tray_status] { return tray_status.play_enabled(); }};
  const int code = shell.run([&] {
    shell.set_page_gone_handler([&recovery, &follower, &spectra](const std::string& label) {
      // The page that drove the stream is gone. The host's stream plays on
      // while the page is loaded again and takes it over (the listener hears
      // no gap); otherwise the recovery stops it, and the desktop is told at
      // once that nothing plays.
      spectra.forget_window(label);
      const bool taken_up = recovery.page_gone(label);
      if (label == kMainLabel) follower.main_page_gone(taken_up);
    });
    shell.set_listening_handler([&player, &mpris, &shell, &spectra] {
      // A window gone takes its spectra with it.
      for (const char* label : {"main", "mini"})
        if (!shell.has_window(label)) spectra.forget_window(label);
      player.listening_changed();
      mpris.listening_changed();  // whether the main page is there for commands
    });
    Status err = app.start(main_window.spec());
    if (!err) err = install_tray(shell, window_icon_rgba(), tray_player);
    if (err) fail_start("Failed to setup app: ", *err);
    main_window.show_unless_tray_shown(kTrayWaitMs);
    const auto [available, full] = network_state_now();
    // The network coming back, the system waking up and the power saver,
    // told to the pages; at half rate the host's spectrum too.
    desktop = std::make_unique<DesktopWatch>(shell, available, full);
    desktop->on_power_saver([&update_half_rate](bool) { update_half_rate(); });
    watch_the_desktop(*desktop);

    covers = std::make_unique<CoverCache>(
        cache_dir ? *cache_dir + "/covers" : std::string(),
        [&shell, &desktop_player](const std::string& url, std::optional<std::string> path) {
          shell.run_on_main([&desktop_player, url, path = std::move(path)] {
            if (desktop_player) desktop_player->cover_fetched(url, path);
          });
        },
        pixbuf_cover_png);
    notification_server = std::make_unique<GtkNotificationServer>(
        GtkNotificationServer::Identity{std::string(kProductName), std::string(kIdentifier), std::string(kIdentifier),
                                        "Show " + std::string(kProductName)},
        GtkNotificationServer::Listeners{[&notifier](std::uint32_t id) {
                                           if (notifier) notifier->closed(id);
                                         },
                                         [&notifier](std::uint32_t id) {
                                           if (notifier) notifier->clicked(id);
                                         }});
    notifier = std::make_unique<TrackNotifier>(shell, *notification_server,
                                               [&covers](const std::string& url) { return covers->cached(url); });
    desktop_player = std::make_unique<DesktopPlayer>(
        mpris, *notifier,
        DesktopPlayer::Covers{[&covers](const std::string& url) { return covers->cached(url); },
                              [&covers](const std::string& url) { covers->fetch(url); }});
    follower.attach(desktop_player.get());
    // Programme reminders, checked every second against the wall clock; a
    // reminder's "Listen" plays the stream as the desktop's Play does.
    // A click on a reminder itself brings the window back, as on a track's.
    auto reminder_ids = std::make_shared<std::set<std::uint32_t>>();
    notification_server->on_action([&mpris, &shell, reminder_ids](std::uint32_t id, const std::string& key) {
      if (key == "default" && reminder_ids->count(id)) return show_main_window(shell);
      if (key != kListenAction) return;
      (void)mpris.call(kMprisPlayer, "Play");
      show_main_window(shell);
    });
    auto reminders = std::make_shared<ProgrammeReminders>(ProgrammeReminders::Services{
        [&store](std::string_view key) { return store.get(key); },
        [&store, &shell](const std::string& key, const std::string& value) {
          store.set(key, value);
          (void)shell.emit(kStoreChangedEvent, key);
        },
        [&notification_server, reminder_ids](const Reminder& r) {
          notification_server->notify(reminder_notice(r, wall_clock_now()),
                                      [reminder_ids](std::uint32_t id) { reminder_ids->insert(id); });
        },
        wall_clock_now});
    // The wake-up alarm, checked with them. It starts the stream as the
    // desktop's Play does, at its own volume rising from silence; where the
    // host plays it hears whether sound comes, else a chime plays.
    auto chime = std::make_shared<GstChime>(std::string(kProductName));
    auto alarm = std::make_shared<WakeUpAlarm>(WakeUpAlarm::Services{
        [&store] { return store.get(kAlarmKey); }, wall_clock_now,
        [&player, &mpris, &shell, host_plays](double volume, double rise) {
          if (host_plays && player.wanted()) return;  // already playing: nothing to wake up to
          char level[32], seconds[32];
          std::snprintf(level, sizeof level, "%.3f", volume);
          std::snprintf(seconds, sizeof seconds, "%.0f", rise);
          if (host_plays) (void)player.fade("0", "0");
          if (shell.is_heard(kRadioExecuteEvent))
            (void)shell.emit(kRadioExecuteEvent, std::string(kCommandSetVolumePrefix) + level);
          (void)mpris.call(kMprisPlayer, "Play");
          if (host_plays) (void)player.fade("1", seconds);
        },
        [&player, host_plays] { return !host_plays || player.sounding(); },
        [&player, host_plays] { return host_plays && player.wanted(); }, [chime] { chime->play(); },
        [chime] { chime->stop(); },
        [&notification_server](const Notice& n) { notification_server->notify(n, [](std::uint32_t) {}); }});
    repeat_on_main(shell, 1000, [reminders, alarm] {
      reminders->check();
      alarm->check();
    });
    listens.start();
    mpris_service = std::make_unique<GtkMprisService>(mpris);
    if (bench::ipc()) bench::install_echo_handler(shell.web_view("main"));
  });
  // Quit takes the track notification away and gives the MPRIS name back
  // (the shell has withdrawn the request to stay awake); the main window's
  // size is kept for the next start.
  main_window.window_hidden();
  if (notifier) notifier->withdraw();
  mpris_service.reset();
  // Nothing is saved at exit (the store writes at every change), and joining
  // the worker pool could wait for ever: a fetch may be stalled on the network,
  // or a mini-player task may be waiting for the event loop that just ended.
  std::fflush(nullptr);
  std::_Exit(code);
}
