// What the show's views use of the vendor's cloud account: photos, the always-hidden list,
// photo reports, favourites and badges. Without a signed-in account every call says so; the
// cloud client plugs its own in.

export interface Badge {
  id: string;
  emoji: string;
  name: string;
  description: string;
}

export interface Favorite {
  song_artist: string;
  song_title: string;
}

export const SIGN_IN_FIRST = "Sign in to your Orvella account first";

export interface CloudAccess {
  // The account token is held by the cloud client in memory; null when signed out.
  signedIn(): boolean;
  avatarUrl(accountId: string): string | null;
  alwaysHidden(): string[];
  // Puts the account on (or takes it off) the always-hidden list; answers the new list.
  setAlwaysHidden(accountId: string, hidden: boolean): Promise<string[]>;
  reportPhoto(accountId: string, reason: string): Promise<void>;
  favorites(accountId: string): Promise<Favorite[]>;
  badges(): Promise<Badge[]>;
  // Grants the badge and answers the text the host reads on the rotation view's toast.
  grantBadge(accountId: string, name: string, badge: Badge): Promise<string>;
}

const refuse = async (): Promise<never> => {
  throw SIGN_IN_FIRST;
};

export const noCloud: CloudAccess = {
  signedIn: () => false,
  avatarUrl: () => null,
  alwaysHidden: () => [],
  setAlwaysHidden: refuse,
  reportPhoto: refuse,
  favorites: async () => [],
  badges: async () => [],
  grantBadge: async () => "Sign in to the cloud to grant badges.",
};
