// Types of the browser entry: the memory forms only.
export type {
  Bytes, CheckOptions, RepairField, RepairFlag, RepairOptions, RepairOutcome, RepairRemoval, SongCheck, SongFinding,
  SongFindingKind, SongFlag, SongInfo, SongRepair, SongStatus, SongTime, SongVerdict,
} from './index.js';
export { check, flagWords, repairSong, songInfo, songTime } from './index.js';
