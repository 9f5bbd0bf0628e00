// Types of the browser entry: the memory forms only.
export type { Bytes, CheckOptions, SongCheck, SongFinding, SongFlag, SongInfo, SongTime } from './index.js';
export { check, songInfo, songTime } from './index.js';
