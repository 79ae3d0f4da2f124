// Photo stacks and featured badges of the display windows, with the badge catalogue and the
// featured map they are drawn from.
import { useEffect, useRef, useState } from "preact/hooks";
import type { LineView } from "../services/core";
import {
  type BadgeInfo,
  type DisplayCloud,
  accountSetKey,
  badgeRing,
  featuredBadge,
  featuredMap,
  memberFace,
} from "./display";

export interface FacesState {
  cloud: DisplayCloud;
  catalogue: BadgeInfo[];
  featured: Map<string, string>;
  failed: Set<string>;
  hidden: string[];
  markFailed(accountId: string): void;
}

// Asks for the badge catalogue once and for the featured badges whenever the line's set of
// accounts changes; failures leave what was there.
export function useFaces(view: LineView | null, cloud: DisplayCloud): FacesState {
  const [catalogue, setCatalogue] = useState<BadgeInfo[]>([]);
  const [featured, setFeatured] = useState<Map<string, string>>(new Map());
  const [failed, setFailed] = useState<Set<string>>(new Set());
  const askedKey = useRef("");
  useEffect(() => {
    let live = true;
    cloud.badges().then(
      (list) => live && setCatalogue(list),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [cloud]);
  const key = accountSetKey(view);
  useEffect(() => {
    if (key === askedKey.current) return;
    askedKey.current = key;
    if (!key) {
      setFeatured(new Map());
      return;
    }
    cloud.featured(key.split(",")).then(
      (entries) => askedKey.current === key && setFeatured(featuredMap(entries)),
      () => undefined,
    );
  }, [key, cloud]);
  return {
    cloud,
    catalogue,
    featured,
    failed,
    hidden: view?.hidden_avatar_accounts ?? [],
    markFailed: (id) => setFailed((prev) => (prev.has(id) ? prev : new Set(prev).add(id))),
  };
}

export function PhotoStack({
  members,
  accountIds,
  faces,
  size,
}: {
  members: readonly string[];
  accountIds: readonly (string | null)[];
  faces: FacesState;
  size: "large" | "medium" | "small";
}) {
  return (
    <span class={`photo-stack photo-stack-${size}`} aria-hidden="true">
      {members.slice(0, 4).map((name, i) => {
        const face = memberFace(name, i, accountIds, faces.hidden, faces.failed, faces.cloud);
        return "photo" in face ? (
          <img
            key={i}
            class="face face-photo"
            src={face.photo}
            alt=""
            onError={() => faces.markFailed(face.accountId)}
          />
        ) : (
          <span key={i} class="face face-initial">
            {face.initial}
          </span>
        );
      })}
    </span>
  );
}

export function FeaturedBadge({ accountIds, faces }: { accountIds: readonly (string | null)[]; faces: FacesState }) {
  const badge = featuredBadge(accountIds, faces.featured, faces.catalogue);
  if (!badge) return null;
  return (
    <span class={`featured-badge ring-${badgeRing(badge.tier)}`} title={badge.name}>
      {badge.emoji}
    </span>
  );
}
