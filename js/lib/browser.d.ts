// Types of the browser entry: the memory forms only.
export type { Bytes, SongFlag, SongInfo, SongTime } from './index.js';
export { songInfo, songTime } from './index.js';
