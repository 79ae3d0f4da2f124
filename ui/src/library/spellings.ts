// Spellings that split one song or one artist in two: near-duplicate titles of an artist, merged
// under the title the operator types or kept apart for good, and variant spellings of an artist,
// consolidated under the one chosen. Both retitle the songs and rename their files to match.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import type { ArtistCluster, NearPair } from "../services/core";
import { asList } from "./answers";
import type { HealthTools } from "./health";
import { counted, renameTail } from "./texts";

const pairKey = (p: NearPair) => `${p.artist}\u0000${p.title_a}\u0000${p.title_b}`;

export function createSpellings(t: HealthTools) {
  const { core, say, busy } = t;
  const near = signal<{ pairs: NearPair[]; total: number }>({ pairs: [], total: 0 });
  const mergeTitles = signal<Record<string, string>>({});
  const variants = signal<{ clusters: ArtistCluster[]; total: number }>({ clusters: [], total: 0 });
  const chosenSpelling = signal<string[]>([]);

  // The near-duplicates check's answer; each pair's merged title starts as its first title.
  function takeNear(v: { total: number; pairs: NearPair[] } | null): void {
    const pairs = asList<NearPair>(v?.pairs);
    near.value = { pairs, total: v?.total ?? pairs.length };
    mergeTitles.value = Object.fromEntries(pairs.map((p) => [pairKey(p), p.title_a]));
  }

  // The artist variants check's answer; each cluster starts on its first spelling.
  function takeVariants(v: { total: number; clusters: ArtistCluster[] } | null): void {
    const clusters = asList<ArtistCluster>(v?.clusters);
    variants.value = { clusters, total: v?.total ?? clusters.length };
    chosenSpelling.value = clusters.map((c) => c.variants[0]?.[0] ?? "");
  }

  function mergePair(p: NearPair): void {
    if (busy.value) return;
    const title = (mergeTitles.value[pairKey(p)] ?? "").trim();
    if (!title) {
      say("Type the title the merged song should use.");
      return;
    }
    const ids = [...asList<number>(p.ids_a), ...asList<number>(p.ids_b)];
    t.confirm({
      title: `Merge ${counted(ids.length, "file", "files")} as "${title}"?`,
      body: `All ${ids.length} will be retitled under ${p.artist} and renamed on disk to match.`,
      goLabel: "Merge & rename",
      action: async () => {
        busy.value = true;
        try {
          const r = await core.mergeNearDuplicate(ids, p.artist, title);
          const failed = asList(r?.rename_errors).length > 0;
          say(
            `Merged as "${title}" — ${r.retitled} song(s) retitled, ${r.renamed} file(s) renamed${renameTail(r)}`,
            failed ? 12000 : 5000,
          );
          await t.afterRemoval();
        } catch (e) {
          say(`Error: ${errorText(e)}`);
        } finally {
          busy.value = false;
        }
      },
    });
  }

  async function dismissPair(p: NearPair): Promise<void> {
    if (busy.value) return;
    busy.value = true;
    try {
      await core.dismissNearDuplicate(p.artist, p.title_a, p.title_b);
      near.value = { pairs: near.value.pairs.filter((x) => x !== p), total: Math.max(0, near.value.total - 1) };
      say(`Noted — "${p.title_a}" and "${p.title_b}" stay separate songs.`, 4000);
    } catch (e) {
      say(`Error: ${errorText(e)}`);
    } finally {
      busy.value = false;
    }
  }

  function consolidate(index: number): void {
    if (busy.value) return;
    const cluster = variants.value.clusters[index];
    const spelling = chosenSpelling.value[index];
    if (!cluster || !spelling) return;
    const others = cluster.variants.filter(([s]) => s !== spelling);
    const n = others.reduce((sum, [, c]) => sum + (Number(c) || 0), 0);
    t.confirm({
      title: `Consolidate ${counted(n, "song", "songs")} under "${spelling}"?`,
      body: "Songs under the other spellings are re-attributed to this artist and their files renamed on disk to match.",
      goLabel: "Consolidate",
      action: async () => {
        busy.value = true;
        let retitled = 0;
        let renamed = 0;
        const errors: string[] = [];
        try {
          for (const [from] of others) {
            const r = await core.renameArtist(from, spelling);
            retitled += r?.retitled ?? 0;
            renamed += r?.renamed ?? 0;
            errors.push(...asList<string>(r?.rename_errors));
          }
          say(
            `${retitled} song(s) consolidated under "${spelling}", ${renamed} file(s) renamed${renameTail({ rename_errors: errors })}`,
            errors.length > 0 ? 12000 : 5000,
          );
          await t.afterRemoval();
        } catch (e) {
          say(`Error: ${errorText(e)}`);
        } finally {
          busy.value = false;
        }
      },
    });
  }

  return {
    near,
    mergeTitles,
    pairKey,
    variants,
    chosenSpelling,
    takeNear,
    takeVariants,
    mergePair,
    dismissPair,
    consolidate,
  };
}
