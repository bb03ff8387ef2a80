// A live HLS playlist as a station's encoder writes one: ffmpeg plays `mp3`
// in a loop at its own pace into AAC segments of 2 s, five listed at a time,
// the older ones deleted.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { killedAtExit } from './children.mjs';

/** Starts writing `playlist` (a path ending in .m3u8); resolves to { stop() } once it lists two segments. */
export async function writeLiveHls(mp3, playlist) {
  const args = ['-nostdin', '-loglevel', 'error', '-re', '-stream_loop', '-1', '-i', mp3];
  args.push('-c:a', 'aac', '-f', 'hls', '-hls_time', '2', '-hls_list_size', '5', '-hls_flags', 'delete_segments', playlist);
  const ffmpeg = spawn('ffmpeg', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  killedAtExit(ffmpeg);
  let said = '';
  ffmpeg.stderr.on('data', (d) => (said += d));
  const stop = async () => {
    if (ffmpeg.exitCode !== null || ffmpeg.signalCode !== null) return;
    const exited = new Promise((ok) => ffmpeg.once('exit', ok));
    ffmpeg.kill('SIGTERM');
    await Promise.race([exited, sleep(3000)]);
    if (ffmpeg.exitCode === null && ffmpeg.signalCode === null) ffmpeg.kill('SIGKILL');
  };
  for (const deadline = Date.now() + 20_000; Date.now() < deadline && ffmpeg.exitCode === null; await sleep(200)) {
    if (existsSync(playlist) && (readFileSync(playlist, 'utf8').match(/\.ts/g) ?? []).length >= 2) return { stop };
  }
  await stop();
  throw new Error(`ffmpeg wrote no HLS playlist: ${said}`);
}
