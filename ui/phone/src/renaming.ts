// A new stage name asked for while in the show, and a claim to a name the host already has for
// the singer's account.
import { signal } from "@preact/signals";
import { saveName } from "./identity";
import type { Session } from "./session";
import type { Shared } from "./shared";

// `renamed` keeps what the phone holds for the singer under the new name.
export function createRenaming(
  shared: Shared,
  { joinedAs, accountId }: Pick<Session, "joinedAs" | "accountId">,
  renamed: (name: string) => void,
) {
  const { name, notify } = shared;
  const renameError = signal("");

  shared.follow({
    rename_result(m) {
      if (!shared.mine(m.old_name)) return;
      if (m.accepted) {
        name.value = m.new_name;
        joinedAs.value = m.new_name;
        saveName(shared.storage, m.new_name);
        renamed(m.new_name);
        renameError.value = "";
        notify(m.reason || `You're now ${m.new_name}.`, "good");
      } else {
        renameError.value = m.reason;
      }
    },
    claim_result(m) {
      if (m.account_id !== accountId.value) return;
      notify(
        m.accepted ? `"${m.target_name}" is yours now.` : `The host turned down your claim to "${m.target_name}".`,
        m.accepted ? "good" : "bad",
      );
    },
  });

  return {
    renameError,
    rename(newName: string): boolean {
      renameError.value = "";
      return shared.send({ type: "rename_self", new_name: newName });
    },
    claim: (target: string) => shared.send({ type: "request_claim", target_name: target.trim() }),
  };
}
