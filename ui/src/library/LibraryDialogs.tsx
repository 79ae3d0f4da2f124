// The library page's dialogs: the confirmation waiting for an answer, a version's menu, and the
// rename and quarantine of one file.
import { Modal, PopMenu, inputValue } from "../show/common/Modal";
import type { FileActions } from "./fileActions";
import type { Status } from "./status";
import type { Versions } from "./versions";

export function LibraryDialogs({ p }: { p: Status & Versions & FileActions }) {
  const c = p.confirmation.value;
  const menu = p.versionMenu.value;
  const rename = p.renameDialog.value;
  const q = p.quarantineDialog.value;
  return (
    <>
      {c ? (
        <Modal label={c.title} onClose={() => p.cancelConfirmation()}>
          <h3>{c.title}</h3>
          <p>{c.body}</p>
          <div class="card-actions">
            <button type="button" onClick={() => p.cancelConfirmation()}>
              Cancel
            </button>
            <button type="button" class="primary" onClick={() => void p.runConfirmation()}>
              {c.goLabel}
            </button>
          </div>
        </Modal>
      ) : null}
      {menu ? (
        <PopMenu x={menu.x} y={menu.y} label={menu.version.filename} onClose={() => (p.versionMenu.value = null)}>
          <p class="menu-title">{menu.version.filename}</p>
          {!p.isDefault(menu.version) ? (
            <button type="button" role="menuitem" class="menu-item" onClick={() => void p.makeDefault(menu.version)}>
              ⭐ Make this the default version
            </button>
          ) : null}
          <button type="button" role="menuitem" class="menu-item" onClick={() => p.openRename(menu.version)}>
            ✏️ Rename file…
          </button>
          <button type="button" role="menuitem" class="menu-item" onClick={() => p.openQuarantine(menu.version)}>
            ☣️ Quarantine this file…
          </button>
        </PopMenu>
      ) : null}
      {rename ? (
        <Modal label="Rename file" onClose={() => (p.renameDialog.value = null)}>
          <h3>Rename file</h3>
          <p class="muted">
            The filename is the song's metadata — artist, title, and manufacturer are re-read from the new name ("KV-1 -
            Artist - Title" style). The extension stays.
          </p>
          <input
            type="text"
            aria-label="New file name"
            value={rename.name}
            onInput={(e) => (p.renameDialog.value = { ...rename, name: inputValue(e) })}
            onKeyDown={(e) => e.key === "Enter" && void p.confirmRename()}
          />
          <div class="card-actions">
            <button type="button" onClick={() => (p.renameDialog.value = null)}>
              Cancel
            </button>
            <button type="button" class="primary" disabled={!rename.name.trim()} onClick={() => void p.confirmRename()}>
              Rename
            </button>
          </div>
        </Modal>
      ) : null}
      {q ? (
        <Modal label="Quarantine this file?" onClose={() => (p.quarantineDialog.value = null)}>
          <h3>Quarantine this file?</h3>
          <p>
            "{q.filename}" moves to the library's Quarantine folder (never deleted) and leaves the catalog. Queued
            copies of the song switch to another version if one exists.
          </p>
          <div class="card-actions">
            <button type="button" onClick={() => (p.quarantineDialog.value = null)}>
              Cancel
            </button>
            <button type="button" class="primary" onClick={() => void p.confirmQuarantine()}>
              Quarantine it
            </button>
          </div>
        </Modal>
      ) : null}
    </>
  );
}
