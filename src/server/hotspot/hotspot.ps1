$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
[Console]::InputEncoding = [System.Text.Encoding]::UTF8
[Console]::OutputEncoding = [System.Text.Encoding]::UTF8

function Write-Answer($value) {
  [Console]::Out.WriteLine(($value | ConvertTo-Json -Compress))
}

function Write-Unsupported($reason, $message) {
  Write-Answer ([ordered]@{
    supported = $false; active = $false; reason = [string]$reason; message = $message; ssid = ''; ip = ''
  })
}

try {
  $request = [Console]::In.ReadToEnd() | ConvertFrom-Json

  Add-Type -AssemblyName System.Runtime.WindowsRuntime
  $null = [Windows.Networking.Connectivity.NetworkInformation, Windows.Networking.Connectivity, ContentType = WindowsRuntime]
  $null = [Windows.Networking.NetworkOperators.NetworkOperatorTetheringManager, Windows.Networking.NetworkOperators, ContentType = WindowsRuntime]

  $asTaskGeneric = [System.WindowsRuntimeSystemExtensions].GetMethods() | Where-Object {
    $_.Name -eq 'AsTask' -and $_.GetParameters().Count -eq 1 -and
    $_.GetParameters()[0].ParameterType.Name -eq 'IAsyncOperation`1'
  } | Select-Object -First 1
  $asTaskAction = [System.WindowsRuntimeSystemExtensions].GetMethods() | Where-Object {
    $_.Name -eq 'AsTask' -and $_.GetParameters().Count -eq 1 -and
    -not $_.IsGenericMethod -and $_.GetParameters()[0].ParameterType.Name -eq 'IAsyncAction'
  } | Select-Object -First 1

  function Wait-Operation($operation, [Type]$resultType) {
    $task = $asTaskGeneric.MakeGenericMethod($resultType).Invoke($null, @($operation))
    if (-not $task.Wait(20000)) {
      throw 'Windows hotspot operation timed out. Refresh its status before trying again.'
    }
    return $task.Result
  }

  function Wait-Action($action) {
    $task = $asTaskAction.Invoke($null, @($action))
    if (-not $task.Wait(20000)) {
      throw 'Windows hotspot configuration timed out.'
    }
    $task.GetAwaiter().GetResult() | Out-Null
  }

  function First-Address($adapters) {
    foreach ($adapter in @($adapters)) {
      $found = Get-NetIPAddress -AddressFamily IPv4 -InterfaceIndex $adapter.ifIndex -ErrorAction SilentlyContinue |
        Where-Object { $_.IPAddress -notlike '169.254.*' } | Select-Object -First 1
      if ($found) { return [string]$found.IPAddress }
    }
    return ''
  }

  # Support is judged by a Wi-Fi card and the tethering capability only, never by the driver's
  # old hosted-network flag, which says nothing about this kind of access point.
  $wifi = @(Get-NetAdapter -Physical -ErrorAction SilentlyContinue | Where-Object {
    $_.InterfaceType -eq 71 -or $_.NdisPhysicalMedium -eq 9
  })
  if ($wifi.Count -eq 0) {
    Write-Unsupported 'no_wifi' 'No Wi-Fi card is available. This computer cannot create a wireless access point.'
    exit 0
  }

  $profiles = @([Windows.Networking.Connectivity.NetworkInformation]::GetConnectionProfiles())
  $shared = [Windows.Networking.Connectivity.NetworkInformation]::GetInternetConnectionProfile()

  if ($request.preferred_ip) {
    $match = Get-NetIPAddress -AddressFamily IPv4 -ErrorAction SilentlyContinue |
      Where-Object { $_.IPAddress -eq $request.preferred_ip } | Select-Object -First 1
    if (-not $match) {
      throw 'The selected network is no longer available. Select a connected network and try again.'
    }
    $adapter = Get-NetAdapter -IncludeHidden -InterfaceIndex $match.InterfaceIndex
    if ($adapter.InterfaceDescription -notlike '*Wi-Fi Direct*') {
      $guid = [Guid]$adapter.InterfaceGuid
      $shared = $profiles | Where-Object {
        $_.NetworkAdapter -and $_.NetworkAdapter.NetworkAdapterId -eq $guid
      } | Select-Object -First 1
    }
  }

  if (-not $shared) { $shared = $profiles | Select-Object -First 1 }
  if (-not $shared) {
    Write-Unsupported 'no_profile' 'Windows needs a connected network profile before it can create a hotspot. Connect Ethernet or Wi-Fi, then refresh.'
    exit 0
  }

  $capability = [string][Windows.Networking.NetworkOperators.NetworkOperatorTetheringManager]::GetTetheringCapabilityFromConnectionProfile($shared)
  if ($capability -ne 'Enabled') {
    switch ($capability) {
      'DisabledByHardwareLimitation' { $message = 'This Wi-Fi card or its driver does not support access point mode.' }
      'DisabledByGroupPolicy' { $message = 'Windows policy has disabled mobile hotspot. Contact your administrator.' }
      'DisabledBySystemCapability' { $message = 'Windows has not granted this app permission to control mobile hotspot.' }
      default { $message = "Windows cannot create a hotspot right now ($capability). Check Windows Mobile hotspot settings and refresh." }
    }
    Write-Unsupported $capability $message
    exit 0
  }

  $manager = [Windows.Networking.NetworkOperators.NetworkOperatorTetheringManager]::CreateFromConnectionProfile($shared)
  $resultType = [Windows.Networking.NetworkOperators.NetworkOperatorTetheringOperationResult]

  if ($request.action -eq 'start') {
    if ([string]$manager.TetheringOperationalState -eq 'On') {
      throw 'A Windows hotspot is already running. Stop it before changing its network name or password.'
    }
    $config = $manager.GetCurrentAccessPointConfiguration()
    $config.Ssid = [string]$request.ssid
    $config.Passphrase = [string]$request.password
    Wait-Action ($manager.ConfigureAccessPointAsync($config))
    $result = Wait-Operation ($manager.StartTetheringAsync()) $resultType
    if ([string]$result.Status -ne 'Success') {
      throw "Windows could not start the hotspot: $($result.Status). $($result.AdditionalErrorMessage)"
    }
  } elseif ($request.action -eq 'stop') {
    $result = Wait-Operation ($manager.StopTetheringAsync()) $resultType
    if ([string]$result.Status -ne 'Success') {
      throw "Windows could not stop the hotspot: $($result.Status)."
    }
  }

  $active = [string]$manager.TetheringOperationalState -eq 'On'

  $sourceIp = ''
  if ($shared.NetworkAdapter) {
    $sharedId = [Guid]$shared.NetworkAdapter.NetworkAdapterId
    $sourceAdapter = Get-NetAdapter -IncludeHidden -ErrorAction SilentlyContinue |
      Where-Object { [Guid]$_.InterfaceGuid -eq $sharedId }
    $sourceIp = First-Address $sourceAdapter
  }
  # The address Windows gives the hotspot is found on its own adapter, never assumed.
  $hotspotAdapters = Get-NetAdapter -IncludeHidden -ErrorAction SilentlyContinue |
    Where-Object { $_.InterfaceDescription -like '*Wi-Fi Direct*' -and $_.Status -eq 'Up' }
  $ip = First-Address $hotspotAdapters

  $message = if ($active) { 'Access point is running.' } else { 'This computer supports a Wi-Fi access point.' }
  Write-Answer ([ordered]@{
    supported = $true
    active = $active
    reason = 'Enabled'
    message = $message
    ssid = [string]$manager.GetCurrentAccessPointConfiguration().Ssid
    ip = $ip
    source_ip = $sourceIp
  })
  exit 0
} catch {
  Write-Answer ([ordered]@{ error = $_.Exception.Message })
  exit 1
}
