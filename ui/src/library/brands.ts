// The brand priority: the order of manufacturer codes that picks each song's default version.
// The list is edited here (typed codes, moves, drags, removals) and only saved when asked,
// since saving recalculates the default versions across the library.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import type { BrandPref, LibraryCore } from "../services/core";
import { asList } from "./answers";
import type { Say } from "./status";

const renumber = (list: BrandPref[]) => list.map((b, i) => ({ ...b, preference_order: i }));

export function createBrandPriority(core: LibraryCore, say: Say) {
  const brands = signal<BrandPref[]>([]);
  const brandsChanged = signal(false);
  const brandsSaving = signal(false);
  const brandInput = signal("");
  const dragFrom = signal<number | null>(null);
  const dragOver = signal<number | null>(null);

  async function loadBrands(): Promise<void> {
    try {
      brands.value = asList<BrandPref>(await core.getManufacturerPrefs());
    } catch (e) {
      console.error("Failed to load manufacturer preferences:", e);
      say(`Couldn't read the brand preferences: ${errorText(e)}`);
    }
  }

  function setBrands(list: BrandPref[]): void {
    brands.value = renumber(list);
    brandsChanged.value = true;
  }
  function addBrand(): void {
    if (brandsSaving.value) return;
    const code = brandInput.value.trim().toUpperCase();
    if (!code) return;
    if (brands.value.some((b) => b.manufacturer_code.toUpperCase() === code)) {
      say("Manufacturer already exists in preferences.", 3000);
      return;
    }
    setBrands([...brands.value, { id: -1, manufacturer_code: code, preference_order: brands.value.length }]);
    brandInput.value = "";
  }
  function moveBrand(from: number, to: number): void {
    const list = [...brands.value];
    if (from < 0 || from >= list.length) return;
    const target = Math.max(0, Math.min(list.length - 1, to));
    if (target === from) return;
    const [row] = list.splice(from, 1);
    list.splice(target, 0, row);
    setBrands(list);
  }
  function removeBrand(index: number): void {
    setBrands(brands.value.filter((_, i) => i !== index));
  }
  function dropBrand(target: number): void {
    const from = dragFrom.value;
    dragFrom.value = null;
    dragOver.value = null;
    if (from !== null) moveBrand(from, target);
  }

  async function saveBrands(): Promise<void> {
    brandsSaving.value = true;
    say("Saving — recalculating default versions across the library…");
    try {
      await core.setManufacturerPrefs(brands.value.map((b, i) => [b.manufacturer_code, i] as [string, number]));
      await loadBrands();
      brandsChanged.value = false;
      say("Manufacturer preferences saved.", 3000);
    } catch (e) {
      say(`Error: ${errorText(e)}`);
    } finally {
      brandsSaving.value = false;
    }
  }
  async function revertBrands(): Promise<void> {
    await loadBrands();
    brandsChanged.value = false;
  }

  return {
    brands,
    brandsChanged,
    brandsSaving,
    brandInput,
    dragFrom,
    dragOver,
    loadBrands,
    addBrand,
    moveBrand,
    removeBrand,
    dropBrand,
    saveBrands,
    revertBrands,
  };
}

export type BrandPriority = ReturnType<typeof createBrandPriority>;
